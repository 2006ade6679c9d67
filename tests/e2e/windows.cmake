# SPDX-License-Identifier: MIT
# The Windows program under Wine, driven from this (Linux) build: the unit tests cross-built
# with mingw-w64 and the end-to-end scenarios of swingarm.exe. The Windows build directory is
# SWINGARM_WINDOWS_BUILD_DIR (`make check` builds it first). All of them share one Wine prefix,
# made by the first test and whose wineserver the last one ends; they take turns with it.
if(NOT SWINGARM_WINDOWS_BUILD_DIR)
  message(STATUS "SWINGARM_WINDOWS_BUILD_DIR not set: no tests of the Windows program")
  return()
endif()
find_program(SWINGARM_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(SWINGARM_WINE64 NAMES wine64)
if(NOT SWINGARM_WINE64)
  message(STATUS "wine64 not found: no tests of the Windows program")
  return()
endif()

set(SWINGARM_WINE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_windows_scenarios.py)
set(SWINGARM_WINE_PREFIX ${CMAKE_BINARY_DIR}/e2e-windows/prefix)
set(SWINGARM_WINE_PROPERTIES LABELS e2e-windows RESOURCE_LOCK ${SWINGARM_QUIET_LOCK})

add_test(NAME e2e_windows_prefix
  COMMAND ${Python3_EXECUTABLE} ${SWINGARM_WINE_SCRIPT} --prefix ${SWINGARM_WINE_PREFIX} setup)
set_tests_properties(e2e_windows_prefix PROPERTIES ${SWINGARM_WINE_PROPERTIES} TIMEOUT 300
  FIXTURES_SETUP swingarm_wine)
add_test(NAME e2e_windows_wineserver
  COMMAND ${Python3_EXECUTABLE} ${SWINGARM_WINE_SCRIPT} --prefix ${SWINGARM_WINE_PREFIX} cleanup)
set_tests_properties(e2e_windows_wineserver PROPERTIES ${SWINGARM_WINE_PROPERTIES} TIMEOUT 60
  FIXTURES_CLEANUP swingarm_wine)

# The portable unit tests and those of the Win32 layer, as built for Windows.
foreach(binary unit_tests unit_tests_win)
  add_test(NAME e2e_windows_${binary}
    COMMAND ${Python3_EXECUTABLE} ${SWINGARM_WINE_SCRIPT} --prefix ${SWINGARM_WINE_PREFIX}
      unit ${SWINGARM_WINDOWS_BUILD_DIR}/tests/unit/${binary}.exe)
  set_tests_properties(e2e_windows_${binary} PROPERTIES ${SWINGARM_WINE_PROPERTIES} TIMEOUT 300
    FIXTURES_REQUIRED swingarm_wine)
endforeach()

if(NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "The Windows end-to-end scenarios need frame_probe and tone_writer")
  return()
endif()
# One test per scenario of `script`, each running swingarm.exe in the shared prefix, on the
# audio server `server`.
function(add_windows_scenarios prefix script server)
  foreach(scenario IN LISTS ARGN)
    add_test(NAME ${prefix}${scenario}
      COMMAND ${Python3_EXECUTABLE} ${script} --prefix ${SWINGARM_WINE_PREFIX}
        --exe ${SWINGARM_WINDOWS_EXE}
        --probe ${SWINGARM_WINDOWS_BUILD_DIR}/tests/e2e/windows_probe.exe
        --tools $<TARGET_FILE_DIR:frame_probe> --server ${server} ${scenario})
    set_tests_properties(${prefix}${scenario} PROPERTIES ${SWINGARM_WINE_PROPERTIES}
      TIMEOUT 150 FIXTURES_REQUIRED swingarm_wine)
    if(server STREQUAL "pipewire")
      set_property(TEST ${prefix}${scenario} APPEND PROPERTY LABELS e2e-pipewire)
    endif()
  endforeach()
endfunction()

add_windows_scenarios(e2e_windows_ ${SWINGARM_WINE_SCRIPT} pulseaudio
  resources silence_and_tone calibration device_switch always_on_top persistence
  window_position second_instance no_audio_server about_box context_menu_release
  stored_values ampersand_in_device_name)

# The levels once more, with Wine's DirectSound on pipewire-pulse.
if(SWINGARM_E2E_PIPEWIRE)
  add_windows_scenarios(e2e_windows_pipewire_ ${SWINGARM_WINE_SCRIPT} pipewire calibration)
endif()

# Faults injected from outside into the running swingarm.exe: the audio server killed, a
# settings key no one may open, settings stored as text values, stored positions off the screen.
add_windows_scenarios(e2e_windows_faults_ ${CMAKE_CURRENT_LIST_DIR}/test_windows_faults.py
  pulseaudio server_killed key_denied text_values unreachable_positions
  unreachable_then_moved)
