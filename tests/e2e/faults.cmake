# SPDX-License-Identifier: MIT
# Faults injected into the running Linux program from outside: the audio server and sources
# taken away, damaged settings files, kills while saving, misbehaving clients of the
# single-instance socket.
if(NOT TARGET swingarm OR NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "Fault tests need the Linux program, frame_probe and tone_writer")
  return()
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/test_faults_common.py)
foreach(script audio settings instance)
  swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_faults_${script}.py
    e2e_faults_${script}_ pulseaudio e2e-linux 180)
endforeach()
