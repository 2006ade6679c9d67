# SPDX-License-Identifier: MIT
# What the Linux program installs, and its Debian package: `make package-linux` (or `cpack` in
# the build directory) writes swingarm_<version>_amd64.deb there. Installed under /usr:
#   bin/swingarm
#   share/applications/io.github.quillon.Swingarm.desktop
#   share/metainfo/io.github.quillon.Swingarm.metainfo.xml
#   share/icons/hicolor/<N>x<N>/apps/io.github.quillon.Swingarm.png (and scalable/ .svg)
#   share/man/man1/swingarm.1.gz
#   share/doc/swingarm/copyright, changelog.gz
if(WIN32 OR NOT TARGET swingarm)
  return()
endif()
include(GNUInstallDirs)

set(SWINGARM_DESKTOP_ID io.github.quillon.Swingarm)  # as kDesktopId in app/startup_qt.h
set(SWINGARM_RES ${PROJECT_SOURCE_DIR}/res)
set(SWINGARM_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/swingarm)
set(SWINGARM_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/package)

install(TARGETS swingarm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SWINGARM_RES}/${SWINGARM_DESKTOP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The texts that name the version, the address or the maintainer are configured from
# project() and cmake/version.cmake. The screenshot is a file of the repository at the
# release's tag, served from the hosting's raw-file address.
string(REGEX REPLACE "^https://github.com/" "https://raw.githubusercontent.com/"
  SWINGARM_RAW_FILES_URL ${PROJECT_HOMEPAGE_URL})
configure_file(${SWINGARM_RES}/${SWINGARM_DESKTOP_ID}.metainfo.xml.in
  ${SWINGARM_PACKAGE_BUILD}/${SWINGARM_DESKTOP_ID}.metainfo.xml @ONLY)
foreach(text ${PROJECT_SOURCE_DIR}/man/swingarm.1.in ${SWINGARM_RES}/changelog.in
    ${SWINGARM_RES}/copyright.in)
  get_filename_component(name ${text} NAME_WLE)
  configure_file(${text} ${SWINGARM_PACKAGE_BUILD}/${name} @ONLY)
endforeach()
install(FILES ${SWINGARM_PACKAGE_BUILD}/${SWINGARM_DESKTOP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The artwork generator writes res/icons/hicolor/<N>x<N>/apps/swingarm.png; installed, each
# takes the desktop id as its name.
file(GLOB SWINGARM_ICON_SIZES CONFIGURE_DEPENDS RELATIVE ${SWINGARM_RES}/icons/hicolor
  ${SWINGARM_RES}/icons/hicolor/*/apps/swingarm.png)
foreach(icon IN LISTS SWINGARM_ICON_SIZES)
  get_filename_component(folder ${icon} DIRECTORY)
  install(FILES ${SWINGARM_RES}/icons/hicolor/${icon}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder}
    RENAME ${SWINGARM_DESKTOP_ID}.png)
endforeach()
# The scalable icon, drawn by the same generator.
install(FILES ${SWINGARM_RES}/icons/hicolor/scalable/apps/${SWINGARM_DESKTOP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants the man page and the changelog compressed with gzip -9n (no name, no time).
find_program(SWINGARM_GZIP gzip REQUIRED)
set(SWINGARM_COMPRESSED "")
foreach(name swingarm.1 changelog)
  add_custom_command(OUTPUT ${SWINGARM_PACKAGE_BUILD}/${name}.gz
    COMMAND ${SWINGARM_GZIP} -9nkf ${SWINGARM_PACKAGE_BUILD}/${name}
    DEPENDS ${SWINGARM_PACKAGE_BUILD}/${name} VERBATIM)
  list(APPEND SWINGARM_COMPRESSED ${SWINGARM_PACKAGE_BUILD}/${name}.gz)
endforeach()
add_custom_target(swingarm_package_docs ALL DEPENDS ${SWINGARM_COMPRESSED})
install(FILES ${SWINGARM_PACKAGE_BUILD}/swingarm.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SWINGARM_PACKAGE_BUILD}/copyright ${SWINGARM_PACKAGE_BUILD}/changelog.gz
  DESTINATION ${SWINGARM_DOC_DIR})

# The package. Depends comes from dpkg-shlibdeps (package dpkg-dev), over the stripped binary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME swingarm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Swingarm developers")
set(CPACK_PACKAGE_CONTACT ${SWINGARM_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "analogue-style VU meter for any capture device")
set(CPACK_PACKAGE_DESCRIPTION
"Swingarm is a small desktop VU meter. One needle on a photograph-like meter
face follows the RMS level of the newest 10 ms of a capture device, a hundred
times a second: a microphone, a line input, or, through a monitor source, what
the computer plays. It records from PulseAudio, or from PipeWire through its
PulseAudio service.

A right-click menu picks the device, the calibration (0 VU from 0 to -30 dBFS)
and Always on Top; the settings and the window position are kept per user.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
