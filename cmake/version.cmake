# SPDX-License-Identifier: MIT
# The version and the project's address live once, in project() of the top CMakeLists.txt, and
# the maintainer beside it. This makes them a header for the programs (`swingarm --version`,
# the About box) and the resource script (the version record), and configures the texts that
# name them: the manifest of swingarm.exe, the man page, the metainfo, the Debian copyright and
# changelog, and the Windows zip's README. The packages take them from CPack.
set(SWINGARM_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
if(PROJECT_VERSION_TWEAK STREQUAL "")
  set(SWINGARM_VERSION_TWEAK 0)
else()
  set(SWINGARM_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
endif()
set(SWINGARM_VERSION_QUAD
  "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${SWINGARM_VERSION_TWEAK}")
set(SWINGARM_MAINTAINER "${SWINGARM_MAINTAINER_NAME} <${SWINGARM_MAINTAINER_EMAIL}>")
configure_file(${CMAKE_CURRENT_LIST_DIR}/swingarm_version.h.in
  ${SWINGARM_GENERATED_DIR}/swingarm_version.h @ONLY)
# The resource script finds the manifest on its include path (the generated directory).
configure_file(${PROJECT_SOURCE_DIR}/res/swingarm.manifest.in
  ${SWINGARM_GENERATED_DIR}/swingarm.manifest @ONLY)

add_library(swingarm_version INTERFACE)
target_include_directories(swingarm_version INTERFACE ${SWINGARM_GENERATED_DIR})
