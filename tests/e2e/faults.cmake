# SPDX-License-Identifier: MIT
# Faults injected into the running Linux program from outside: the audio server and sources
# taken away, damaged settings files, kills while saving, misbehaving clients of the
# single-instance socket. Each scenario runs in its own private X display and audio server, so
# CTest can run them side by side (-j).
if(NOT TARGET swingarm OR NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "Fault tests need the Linux program, frame_probe and tone_writer")
  return()
endif()

# One test per scenario of tests/e2e/test_faults_<script>.py, as the script lists them.
function(swingarm_add_fault_tests script)
  set(path ${CMAKE_CURRENT_LIST_DIR}/test_faults_${script}.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path}
    ${CMAKE_CURRENT_LIST_DIR}/test_faults_common.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${path} --list
    OUTPUT_VARIABLE listed RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR listed STREQUAL "")
    message(FATAL_ERROR "${path} --list failed")
  endif()
  string(REPLACE "\n" ";" scenarios "${listed}")
  foreach(scenario IN LISTS scenarios)
    add_test(NAME e2e_faults_${script}_${scenario}
      COMMAND ${Python3_EXECUTABLE} ${path}
        --program $<TARGET_FILE:swingarm> --tools $<TARGET_FILE_DIR:frame_probe> ${scenario})
    set_tests_properties(e2e_faults_${script}_${scenario} PROPERTIES
      LABELS e2e-linux TIMEOUT 180)
  endforeach()
endfunction()

swingarm_add_fault_tests(audio)
swingarm_add_fault_tests(settings)
swingarm_add_fault_tests(instance)
