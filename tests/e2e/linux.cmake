# SPDX-License-Identifier: MIT
# End-to-end scenarios of the Linux program, each in its own private X display and audio
# server, so CTest can run them side by side (-j).
if(NOT TARGET swingarm OR NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "Linux end-to-end tests need the program, frame_probe and tone_writer")
  return()
endif()

# One test per scenario, as the script lists them.
set(SWINGARM_E2E_LINUX_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_linux_scenarios.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SWINGARM_E2E_LINUX_SCRIPT})
execute_process(COMMAND ${Python3_EXECUTABLE} ${SWINGARM_E2E_LINUX_SCRIPT} --list
  OUTPUT_VARIABLE listed RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR listed STREQUAL "")
  message(FATAL_ERROR "${SWINGARM_E2E_LINUX_SCRIPT} --list failed")
endif()
string(REPLACE "\n" ";" SWINGARM_E2E_LINUX_SCENARIOS "${listed}")
foreach(scenario IN LISTS SWINGARM_E2E_LINUX_SCENARIOS)
  add_test(NAME e2e_linux_${scenario}
    COMMAND ${Python3_EXECUTABLE} ${SWINGARM_E2E_LINUX_SCRIPT}
      --program $<TARGET_FILE:swingarm> --tools $<TARGET_FILE_DIR:frame_probe> ${scenario})
  set_tests_properties(e2e_linux_${scenario} PROPERTIES LABELS e2e-linux TIMEOUT 120)
endforeach()
