# SPDX-License-Identifier: MIT
# Unit tests of the Win32 layer (fake DirectSound, a test registry key, menus, the presenter),
# run under Wine by the e2e-windows tests of the Linux build.
file(GLOB SWINGARM_WIN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_win_test.cpp)
add_executable(unit_tests_win ${SWINGARM_WIN_TESTS})
target_link_libraries(unit_tests_win PRIVATE swingarm_app ${SWINGARM_GTEST_MAIN} ${SWINGARM_GMOCK}
  swingarm_warnings)
target_link_options(unit_tests_win PRIVATE -mconsole -static)
