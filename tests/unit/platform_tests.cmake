# SPDX-License-Identifier: MIT
# Tests of the Linux program's platform layer: the settings file, the single-instance socket,
# the Qt window and menus (offscreen), the presenter's wake channel, and the PulseAudio monitor
# against a private server.
find_package(Qt6 REQUIRED COMPONENTS Test)
file(GLOB LINUX_PLATFORM_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_qt_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/*_pulse_test.cpp ${CMAKE_CURRENT_LIST_DIR}/*_posix_test.cpp)
list(FILTER LINUX_PLATFORM_TESTS EXCLUDE REGEX "_xcb_qt_test\\.cpp$")
add_executable(unit_tests_qt ${LINUX_PLATFORM_TESTS}
  ${CMAKE_CURRENT_LIST_DIR}/test_main_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_server_pulse.cpp)
target_link_libraries(unit_tests_qt PRIVATE swingarm_app Qt6::Test GTest::gtest GTest::gmock
  swingarm_warnings)
target_compile_definitions(unit_tests_qt PRIVATE SWINGARM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(unit_tests_qt PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# Tests that need a real X server (*_xcb_qt_test.cpp): their entry point starts a private
# Xvfb. They run twice: on a 24-bit screen, where the metering thread draws into the window,
# and on a 16-bit one, where it cannot and the UI thread presents; and both again on a display
# of four monitors, of one, two, 1.25 and 1.75 device pixels per pixel.
file(GLOB X_SERVER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_xcb_qt_test.cpp)
find_program(XVFB_PROGRAM Xvfb)
if(X_SERVER_TESTS AND XVFB_PROGRAM)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(unit_tests_xcb ${X_SERVER_TESTS} ${CMAKE_CURRENT_LIST_DIR}/test_main_xcb_qt.cpp)
  target_link_libraries(unit_tests_xcb PRIVATE swingarm_app Qt6::Test GTest::gtest
    PkgConfig::XCB swingarm_warnings)
  gtest_discover_tests(unit_tests_xcb TEST_PREFIX depth24. EXTRA_ARGS --xvfb-depth=24
    TEST_FILTER "DirectPresents.*" PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(unit_tests_xcb TEST_PREFIX depth16. EXTRA_ARGS --xvfb-depth=16
    TEST_FILTER "UiThreadPresents.*" PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  foreach(depth 24 16)
    gtest_discover_tests(unit_tests_xcb TEST_PREFIX ratios${depth}.
      EXTRA_ARGS --xvfb-depth=${depth} --xvfb-ratios
      TEST_FILTER "ScreensOfSeveralRatios.*" PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endforeach()
endif()
