# Installation into the usual places of a Linux desktop, and the Debian
# package built from it by CPack (cpack --config <build>/CPackConfig.cmake).

set(brimholt_app_id io.github.brimholt.Brimholt)

if(TARGET brimholt)
  install(TARGETS brimholt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
  # Manual page and changelog are installed compressed, as Debian wants them:
  # at the highest level, with no file name or time stamp inside.
  find_program(BRIMHOLT_GZIP gzip REQUIRED)
  set(brimholt_compressed)
  foreach(file brimholt.1 changelog)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
                       COMMAND ${BRIMHOLT_GZIP} -9nc ${PROJECT_SOURCE_DIR}/dist/${file}
                               > ${CMAKE_BINARY_DIR}/${file}.gz
                       DEPENDS ${PROJECT_SOURCE_DIR}/dist/${file} VERBATIM)
    list(APPEND brimholt_compressed ${CMAKE_BINARY_DIR}/${file}.gz)
  endforeach()
  add_custom_target(brimholt_compressed_docs ALL DEPENDS ${brimholt_compressed})

  install(FILES ${PROJECT_SOURCE_DIR}/dist/${brimholt_app_id}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # AppStream 1.0 names the developer in <developer id=...><name> and calls
  # <developer_name> deprecated; the AppStream before it (Debian 12's 0.16)
  # knows only <developer_name>. dist/ holds 1.0's form, which the package
  # keeps where the AppStream found here is 1.0 or later; elsewhere it gets the
  # older form, which every AppStream reads.
  set(brimholt_metainfo_source ${PROJECT_SOURCE_DIR}/dist/${brimholt_app_id}.metainfo.xml)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${brimholt_metainfo_source})
  file(READ ${brimholt_metainfo_source} brimholt_metainfo)
  find_program(BRIMHOLT_APPSTREAMCLI appstreamcli)
  set(appstream_version 0)
  if(BRIMHOLT_APPSTREAMCLI)
    execute_process(COMMAND ${BRIMHOLT_APPSTREAMCLI} --version OUTPUT_VARIABLE appstream_output
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" appstream_version "${appstream_output}")
  endif()
  if(appstream_version VERSION_LESS 1.0)
    set(developer_pattern "<developer id=\"[^\"]*\">[ \n]*<name>([^<]*)</name>[ \n]*</developer>")
    string(REGEX MATCH "${developer_pattern}" developer "${brimholt_metainfo}")
    if(NOT developer)
      message(FATAL_ERROR "${brimholt_metainfo_source} names no <developer id=...><name>")
    endif()
    string(REGEX REPLACE "${developer_pattern}" "<developer_name>\\1</developer_name>"
                         brimholt_metainfo "${brimholt_metainfo}")
  endif()
  if(appstream_version VERSION_LESS 1.0)
    message(STATUS "AppStream metainfo with <developer_name> (AppStream found: ${appstream_version})")
  else()
    message(STATUS "AppStream metainfo with <developer> (AppStream found: ${appstream_version})")
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${brimholt_app_id}.metainfo.xml
       CONTENT "${brimholt_metainfo}")
  install(FILES ${CMAKE_BINARY_DIR}/${brimholt_app_id}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/dist/icons/hicolor
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
          FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")
  install(FILES ${CMAKE_BINARY_DIR}/brimholt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME brimholt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brimholt developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A small desktop tool: type the first three octets of a segment, press\n"
    "Start Scan, and it pings hosts 1 to 254 with the system's ping command,\n"
    "fifty at a time, listing every address that answered within one second.\n"
    "The window speaks English and Chinese.")
set(CPACK_PACKAGE_CONTACT "Brimholt developers <maintainers@users.noreply.c-seed-aeea7244.example>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

# The Debian package (Debian and Ubuntu only).
if(UNIX AND NOT APPLE)
  # Debian's copyright file and the changelog of this native package.
  install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brimholt)

  # A stripped program loses its .comment and .note sections too, as Debian
  # strips its own packages' programs.
  if(TARGET brimholt)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brimholt\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()

  # Where asked (the package preset), the flags Debian builds its own
  # packages with, hardening included: fortified functions, stack protector,
  # read-only relocations bound at start, a position-independent executable.
  # A distribution that builds the package passes its own flags instead.
  if(BRIMHOLT_DEBIAN_BUILDFLAGS)
    find_program(BRIMHOLT_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${BRIMHOLT_DPKG_BUILDFLAGS} --get ${kind}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                      COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
    endforeach()
    target_compile_options(brimholt_options INTERFACE ${debian_CPPFLAGS} ${debian_CXXFLAGS})
    target_link_options(brimholt_options INTERFACE ${debian_LDFLAGS})
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/brimholt/brimholt)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Beside the libraries the binary links: the ping it runs, Qt's platform
  # plugins, which it loads at run time and which Qt only recommends, and Qt's
  # translations, for Qt's own texts in the Chinese window.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "iputils-ping, qt6-qpa-plugins, qt6-translations-l10n")
  # Without a CJK font the Chinese window shows empty boxes; without Qt's
  # Wayland plugin a Wayland session runs the window through XWayland.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, qt6-wayland")
endif()

include(CPack)
