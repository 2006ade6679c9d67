# Faults injected into the running Linux program from outside: the audio server and sources
# taken away, damaged settings files, kills while saving, misbehaving clients of the
# single-instance socket. Each scenario runs in its own private X display and audio server, so
# CTest can run them side by side (-j).
if(NOT TARGET swingarm OR NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "Fault tests need the Linux program, frame_probe and tone_writer")
  return()
endif()

function(swingarm_add_fault_tests script)
  foreach(scenario IN LISTS ARGN)
    add_test(NAME e2e_faults_${scenario}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_faults_${script}.py
        --program $<TARGET_FILE:swingarm> --tools $<TARGET_FILE_DIR:frame_probe> ${scenario})
    set_tests_properties(e2e_faults_${scenario} PROPERTIES LABELS e2e-linux TIMEOUT 180)
  endforeach()
endfunction()

swingarm_add_fault_tests(audio
  server_killed server_restarted_named_source server_restarted_default_source source_reloaded
  device_switch_storm)
