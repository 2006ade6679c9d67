# SPDX-License-Identifier: MIT
# The artwork is committed, generated: this test builds the generator (tools/artwork), runs it
# into a scratch directory and compares every file it writes, byte for byte, with the committed
# one. It needs cairo and the fonts; where they are missing the test is left out and the rest of
# the build does not notice.
#
# Run as a script (cmake -P) the same file does the comparison.

if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${WORK_DIR}")
  execute_process(COMMAND "${GENERATOR}" --out "${WORK_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the artwork generator failed: ${status}")
  endif()
  file(GLOB_RECURSE generated RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
  list(LENGTH generated count)
  if(count EQUAL 0)
    message(FATAL_ERROR "the artwork generator wrote nothing")
  endif()
  set(differing "")
  foreach(path IN LISTS generated)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${path}"
                            "${SOURCE_DIR}/${path}"
                    RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      list(APPEND differing "${path}")
    endif()
  endforeach()
  if(differing)
    message(FATAL_ERROR "regenerated artwork differs from the committed files (run make artwork): ${differing}")
  endif()
  message(STATUS "${count} artwork files regenerate identically")
  return()
endif()

if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(SWINGARM_ARTWORK_CAIRO QUIET cairo cairo-ft cairo-svg freetype2)
endif()
set(SWINGARM_ARTWORK_FONT /usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf)
if(NOT SWINGARM_ARTWORK_CAIRO_FOUND OR NOT EXISTS ${SWINGARM_ARTWORK_FONT})
  message(STATUS "cairo or the URW fonts are missing: the artwork regeneration test is left out")
  return()
endif()

# Built as its own project, in Release as `make artwork` builds it, without this build's flags
# (sanitizers included).
include(ExternalProject)
ExternalProject_Add(artwork_generator
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/artwork
  BINARY_DIR ${CMAKE_BINARY_DIR}/artwork_generator
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
)
# The unit tests are what the sanitizer builds ask for; the generator comes with them.
add_dependencies(unit_tests artwork_generator)

add_test(NAME ArtworkRegeneratesIdentically
  COMMAND ${CMAKE_COMMAND}
    -DGENERATOR=${CMAKE_BINARY_DIR}/artwork_generator/artwork_gen
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/artwork_regenerated
    -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(ArtworkRegeneratesIdentically PROPERTIES LABELS unit TIMEOUT 300)
