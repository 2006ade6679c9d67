# SPDX-License-Identifier: MIT
# End-to-end scenarios of the Linux program, on PulseAudio (e2e-linux) and on a PipeWire graph
# with pipewire-pulse (e2e-pipewire).
if(NOT TARGET swingarm OR NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "Linux end-to-end tests need the program, frame_probe and tone_writer")
  return()
endif()

swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_linux_scenarios.py e2e_linux_ pulseaudio
  e2e-linux 120)
# The device list: sources that come and go, kept by name, longer than the screen.
swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_linux_devices.py e2e_linux_ pulseaudio
  e2e-linux 120)
# The program on a screen of two device pixels per pixel.
swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_linux_hidpi.py e2e_linux_ pulseaudio
  e2e-linux 120)
# Where the window opens: stored positions off the screen, a second monitor unplugged.
swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_linux_placement.py e2e_linux_ pulseaudio
  e2e-linux 120)
if(SWINGARM_E2E_PIPEWIRE)
  swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_linux_scenarios.py e2e_pipewire_ pipewire
    e2e-pipewire 120)
  swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_linux_devices.py e2e_pipewire_ pipewire
    e2e-pipewire 120)
endif()
