# SPDX-License-Identifier: MIT
# Test helpers for the end-to-end tests; not installed.
#   tone_writer  paces exact samples into a PulseAudio pipe source
#   frame_probe  identifies the needle frame a window shows, lists and closes windows (Xlib)
#   wake_floor   wakes every 10 ms and does nothing else: the benchmark's floor
# The frame matcher is a library of its own, so that its unit test needs no X server.
add_library(swingarm_frame_match STATIC ${CMAKE_CURRENT_LIST_DIR}/frame_match.cpp)
target_include_directories(swingarm_frame_match PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(swingarm_frame_match PUBLIC swingarm_artwork PRIVATE swingarm_warnings)

add_executable(tone_writer ${CMAKE_CURRENT_LIST_DIR}/tone_writer.cpp)
target_link_libraries(tone_writer PRIVATE swingarm_warnings)
add_executable(wake_floor ${CMAKE_CURRENT_LIST_DIR}/wake_floor.cpp)
target_link_libraries(wake_floor PRIVATE swingarm_warnings)

find_package(X11)
if(X11_FOUND)
  add_executable(frame_probe ${CMAKE_CURRENT_LIST_DIR}/frame_probe.cpp)
  target_link_libraries(frame_probe PRIVATE swingarm_frame_match X11::X11 swingarm_warnings)
else()
  message(STATUS "libx11-dev not found: frame_probe and the end-to-end tests are not built")
endif()
