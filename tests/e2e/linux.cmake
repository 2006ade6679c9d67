# End-to-end scenarios of the Linux program, each in its own private X display and audio
# server, so CTest can run them side by side (-j).
if(NOT TARGET swingarm OR NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "Linux end-to-end tests need the program, frame_probe and tone_writer")
  return()
endif()

set(SWINGARM_E2E_LINUX_SCENARIOS
  silence_and_tone calibration device_switch always_on_top persistence second_instance
  no_audio_server about_box menu_opening)
foreach(scenario IN LISTS SWINGARM_E2E_LINUX_SCENARIOS)
  add_test(NAME e2e_linux_${scenario}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_linux_scenarios.py
      --program $<TARGET_FILE:swingarm> --tools $<TARGET_FILE_DIR:frame_probe> ${scenario})
  set_tests_properties(e2e_linux_${scenario} PROPERTIES LABELS e2e-linux TIMEOUT 120)
endforeach()
