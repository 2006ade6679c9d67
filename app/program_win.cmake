# SPDX-License-Identifier: MIT
# swingarm.exe: the Win32 shell, the GDI presenter and the registry store over the portable
# core, with DirectSound capture. One static 64-bit GUI executable at ${CMAKE_BINARY_DIR}.
add_library(swingarm_shell_win STATIC
  ${CMAKE_CURRENT_LIST_DIR}/meter_window_win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menus_win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_store_win.cpp
  ${PROJECT_SOURCE_DIR}/display/renderer_win.cpp
)
target_link_libraries(swingarm_shell_win PUBLIC swingarm_capture swingarm_portable gdi32 user32
  advapi32 PRIVATE swingarm_warnings)

add_executable(swingarm WIN32
  ${CMAKE_CURRENT_LIST_DIR}/main_win.cpp
  ${PROJECT_SOURCE_DIR}/res/swingarm.rc
)
# windres does not report the files the script pulls in; rebuild when they change.
set_source_files_properties(${PROJECT_SOURCE_DIR}/res/swingarm.rc PROPERTIES OBJECT_DEPENDS
  "${PROJECT_SOURCE_DIR}/res/swingarm.ico;${SWINGARM_GENERATED_DIR}/swingarm.manifest;${PROJECT_SOURCE_DIR}/res/resource.h;${SWINGARM_GENERATED_DIR}/swingarm_version.h")
target_link_libraries(swingarm PRIVATE swingarm_shell_win swingarm_capture swingarm_portable
  dsound dxguid ole32 gdi32 user32 advapi32 swingarm_version swingarm_warnings)
target_link_options(swingarm PRIVATE -mwindows -static)
set_target_properties(swingarm PROPERTIES
  OUTPUT_NAME swingarm
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Unit tests of the Win32 layer (fake DirectSound, a test registry key, menus, the presenter),
# run under Wine by the e2e-windows tests of the Linux build.
if(SWINGARM_TESTS)
  file(GLOB SWINGARM_WIN_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*_win_test.cpp)
  if(SWINGARM_WIN_TESTS)
    add_executable(unit_tests_win ${SWINGARM_WIN_TESTS})
    target_link_libraries(unit_tests_win PRIVATE swingarm_shell_win gtest_main gmock
      swingarm_warnings)
    target_link_options(unit_tests_win PRIVATE -mconsole -static)
    set_target_properties(unit_tests_win PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/unit)
  endif()
endif()

# The end-to-end tests' Win32-side probe (class names, styles, rectangles, message box texts).
if(SWINGARM_TESTS)
  add_executable(windows_probe ${PROJECT_SOURCE_DIR}/tests/e2e/windows_probe.cpp)
  target_link_libraries(windows_probe PRIVATE user32 advapi32 version dsound swingarm_warnings)
  target_link_options(windows_probe PRIVATE -mconsole -static)
  set_target_properties(windows_probe PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/e2e)
endif()
