# SPDX-License-Identifier: MIT
# The Windows program's zip: `make package-windows` (or `cpack` in the Windows build directory)
# writes swingarm-<version>-win64.zip there, holding one folder with swingarm.exe, LICENSE.txt
# and README.txt. The zip's swingarm.exe is package/swingarm.exe: the build's swingarm.exe
# stripped of its symbols and debugging information (2.6 MB become 1.9 MB; most of it comes
# with the static C++ library), which the Wine scenarios run; the build's own keeps them, for a
# debugger. The texts get Windows
# line ends, so Notepad shows them as written.
if(NOT WIN32 OR NOT TARGET swingarm)
  return()
endif()

set(SWINGARM_ZIP_TEXTS ${CMAKE_BINARY_DIR}/package)
set(SWINGARM_STRIPPED_EXE ${SWINGARM_ZIP_TEXTS}/swingarm.exe)
add_custom_command(OUTPUT ${SWINGARM_STRIPPED_EXE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SWINGARM_ZIP_TEXTS}
  COMMAND ${CMAKE_STRIP} --strip-all -o ${SWINGARM_STRIPPED_EXE} $<TARGET_FILE:swingarm>
  DEPENDS swingarm VERBATIM)
add_custom_target(swingarm_stripped ALL DEPENDS ${SWINGARM_STRIPPED_EXE})

configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${SWINGARM_ZIP_TEXTS}/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/res/README-windows.txt ${SWINGARM_ZIP_TEXTS}/README.txt
  @ONLY NEWLINE_STYLE CRLF)

install(PROGRAMS ${SWINGARM_STRIPPED_EXE} DESTINATION .)
install(FILES ${SWINGARM_ZIP_TEXTS}/LICENSE.txt ${SWINGARM_ZIP_TEXTS}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME swingarm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Swingarm developers")
set(CPACK_PACKAGE_CONTACT ${SWINGARM_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME swingarm-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES OFF)  # stripped above, once, so that the tests run the zip's bytes
include(CPack)
