# Installation into the usual places of a Linux desktop, and the Debian
# package built from it by CPack (cpack --config <build>/CPackConfig.cmake).

set(brimholt_app_id io.github.brimholt.Brimholt)

if(TARGET brimholt)
  install(TARGETS brimholt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/${brimholt_app_id}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/${brimholt_app_id}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/dist/icons/hicolor
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
          FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")
  install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brimholt)
endif()

set(BRIMHOLT_PACKAGE_MAINTAINER
    "The Brimholt developers <https://github.com/brimholt/brimholt/issues>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimholt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brimholt developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A small desktop tool: type the first three octets of a segment, press\n"
    "Start Scan, and it pings hosts 1 to 254 with the system's ping command,\n"
    "fifty at a time, listing every address that answered within one second.\n"
    "The window speaks English and Chinese.")
set(CPACK_PACKAGE_CONTACT ${BRIMHOLT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BRIMHOLT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/brimholt/brimholt)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries the binary links: the ping it runs, and Qt's platform
# plugins, which it loads at run time and which Qt only recommends.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iputils-ping, qt6-qpa-plugins")
# Without a CJK font the Chinese window shows empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")

include(CPack)
