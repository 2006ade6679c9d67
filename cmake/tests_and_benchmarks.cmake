# SPDX-License-Identifier: MIT
# Whether the tests and the benchmarks are built. Each option is ON (build them; their packages
# must be installed), OFF, or AUTO (the default: build them when what they need is found).
# The program itself needs neither, so the build packages alone configure and build it. One
# line at configure time says what is left out and why.
set(SWINGARM_TESTS AUTO CACHE STRING "Build the tests: ON, OFF or AUTO (when GoogleTest is found)")
set(SWINGARM_BENCH AUTO CACHE STRING
  "Build the benchmarks: ON, OFF or AUTO (when Google Benchmark is found)")
set_property(CACHE SWINGARM_TESTS PROPERTY STRINGS AUTO ON OFF)
set_property(CACHE SWINGARM_BENCH PROPERTY STRINGS AUTO ON OFF)

# Sets `option` (in the caller's scope) to ON when `found`, else to OFF when it was AUTO, else
# stops: asked for explicitly, a missing package is an error. Appends the reason to `notes`.
macro(swingarm_resolve_part option found what missing)
  string(TOUPPER "${${option}}" _swingarm_asked)
  if(NOT ${option})
    set(${option} OFF)
    list(APPEND SWINGARM_PARTS_NOTES "${what} off (${option}=OFF)")
  elseif(${found})
    set(${option} ON)
    list(APPEND SWINGARM_PARTS_NOTES "${what} on")
  elseif(_swingarm_asked STREQUAL "AUTO")
    set(${option} OFF)
    list(APPEND SWINGARM_PARTS_NOTES "${what} off (${missing})")
  else()
    message(FATAL_ERROR "${option}=${${option}} but ${missing}")
  endif()
endmacro()

set(SWINGARM_PARTS_NOTES "")
if(SWINGARM_TESTS)
  if(WIN32)
    # The Windows unit tests build GoogleTest from its source, as Debian ships it.
    find_path(SWINGARM_GOOGLETEST_SOURCE_DIR NAMES CMakeLists.txt
      PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
      DOC "GoogleTest's source tree, built with the cross compiler")
    set(_swingarm_found_tests "${SWINGARM_GOOGLETEST_SOURCE_DIR}")
    set(_swingarm_missing_tests
      "GoogleTest's source not found: install googletest or set SWINGARM_GOOGLETEST_SOURCE_DIR")
  else()
    find_package(GTest QUIET)
    set(_swingarm_found_tests OFF)
    if(TARGET GTest::gtest AND TARGET GTest::gmock)
      set(_swingarm_found_tests ON)
    endif()
    set(_swingarm_missing_tests
      "GoogleTest not found: install googletest libgtest-dev libgmock-dev")
  endif()
endif()
swingarm_resolve_part(SWINGARM_TESTS _swingarm_found_tests tests "${_swingarm_missing_tests}")

if(WIN32)
  set(SWINGARM_BENCH OFF)  # the benchmarks measure the Linux build
elseif(SWINGARM_BENCH)
  find_package(benchmark QUIET)
  swingarm_resolve_part(SWINGARM_BENCH benchmark_FOUND benchmarks
    "Google Benchmark not found: install libbenchmark-dev")
else()
  swingarm_resolve_part(SWINGARM_BENCH OFF benchmarks "")
endif()

# The end-to-end and package tests are Python scripts.
if(SWINGARM_TESTS AND NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    list(APPEND SWINGARM_PARTS_NOTES "end-to-end and package tests off (Python 3 not found)")
  endif()
endif()

list(JOIN SWINGARM_PARTS_NOTES "; " _swingarm_parts_line)
message(STATUS "Swingarm: ${_swingarm_parts_line}")
