# Tests of the Linux program's platform layer: the settings file, the single-instance socket,
# the Qt window and menus (offscreen), and the PulseAudio monitor against a private server.
if(WIN32 OR NOT TARGET swingarm_shell_qt)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
file(GLOB LINUX_PLATFORM_TESTS CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*_qt_test.cpp ${CMAKE_CURRENT_LIST_DIR}/*_pulse_test.cpp)
add_executable(unit_tests_qt ${LINUX_PLATFORM_TESTS}
  ${CMAKE_CURRENT_LIST_DIR}/test_main_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_server_pulse.cpp)
target_link_libraries(unit_tests_qt PRIVATE swingarm_shell_qt Qt6::Test GTest::gtest GTest::gmock
  swingarm_warnings)
target_compile_definitions(unit_tests_qt PRIVATE SWINGARM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(unit_tests_qt PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
