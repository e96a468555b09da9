# The Windows packages, built by CPack from the cross build
# (cpack --config <build>/CPackConfig.cmake): an NSIS installer with a
# Start-menu entry and an uninstaller, and a portable zip. Both hold the one
# statically linked brimholt.exe and the licence.

set(brimholt_vendor "The Brimholt developers")
# The year and holder, once: from the first Copyright line of dist/copyright.
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/copyright brimholt_copyright REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: " "" brimholt_copyright "${brimholt_copyright}")
set(brimholt_icon ${PROJECT_SOURCE_DIR}/dist/icons/brimholt.ico)

if(TARGET brimholt)
  # The program file's icon, manifest and version resource, which windres
  # compiles from dist/windows.
  set(brimholt_manifest ${PROJECT_SOURCE_DIR}/dist/windows/brimholt.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/dist/windows/brimholt.rc.in ${CMAKE_BINARY_DIR}/brimholt.rc @ONLY)
  target_sources(brimholt PRIVATE ${CMAKE_BINARY_DIR}/brimholt.rc)
  set_property(SOURCE ${CMAKE_BINARY_DIR}/brimholt.rc TARGET_DIRECTORY brimholt APPEND PROPERTY
               OBJECT_DEPENDS ${brimholt_manifest} ${brimholt_icon})
  install(TARGETS brimholt RUNTIME DESTINATION .)
  # Stripping gives the program the time of the packaging; where
  # SOURCE_DATE_EPOCH asks for reproducible packages, it gets that time
  # instead, which the installer keeps.
  install(CODE "
    if(DEFINED ENV{SOURCE_DATE_EPOCH} AND CMAKE_HOST_UNIX)
      execute_process(COMMAND touch -d @\$ENV{SOURCE_DATE_EPOCH}
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/brimholt.exe\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR NSIS ZIP)
# The NSIS lines below reach the installer script as written.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME brimholt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${brimholt_vendor})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_FILE_NAME brimholt-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Brimholt)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Brimholt)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_DISPLAY_NAME Brimholt)
set(CPACK_NSIS_PACKAGE_NAME Brimholt)
set(CPACK_NSIS_MUI_ICON ${brimholt_icon})
set(CPACK_NSIS_MUI_UNIICON ${brimholt_icon})
# The installer is the project's own (cmake/NSIS.template.in): per-user or
# all-users, English or Chinese, and careful with a running program.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
set(CPACK_NSIS_URL_INFO_ABOUT https://github.com/brimholt/brimholt)
set(CPACK_NSIS_BRIMHOLT_COPYRIGHT ${brimholt_copyright})
# Debian's makensis builds 32-bit installers unless told otherwise; the
# program is 64-bit and belongs in the 64-bit Program Files.
set(CPACK_NSIS_EXECUTABLE ${PROJECT_SOURCE_DIR}/cmake/makensis-amd64)

include(CPack)
