# SPDX-License-Identifier: MIT
# Faults injected into the running Linux program from outside: the audio server and sources
# taken away, damaged settings files, kills while saving, misbehaving clients of the
# single-instance socket. The audio faults run on PipeWire too (e2e-pipewire); the settings and
# the single-instance socket do not depend on the audio server.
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
if(SWINGARM_E2E_PIPEWIRE)
  swingarm_add_scenarios(${CMAKE_CURRENT_LIST_DIR}/test_faults_audio.py
    e2e_pipewire_faults_audio_ pipewire e2e-pipewire 180)
endif()
