# SPDX-License-Identifier: MIT
# The Windows program's zip: `make package-windows` (or `cpack` in the Windows build directory)
# writes swingarm-<version>-win64.zip there, holding one folder with swingarm.exe (the very
# file the build made and the Wine tests run, not stripped again), LICENSE.txt and README.txt.
# The texts get Windows line ends, so Notepad shows them as written.
if(NOT WIN32 OR NOT TARGET swingarm)
  return()
endif()

set(SWINGARM_ZIP_TEXTS ${CMAKE_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${SWINGARM_ZIP_TEXTS}/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/res/README-windows.txt ${SWINGARM_ZIP_TEXTS}/README.txt
  @ONLY NEWLINE_STYLE CRLF)

install(TARGETS swingarm RUNTIME DESTINATION .)
install(FILES ${SWINGARM_ZIP_TEXTS}/LICENSE.txt ${SWINGARM_ZIP_TEXTS}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME swingarm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Swingarm developers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME swingarm-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES OFF)
include(CPack)
