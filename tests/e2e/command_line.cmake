# SPDX-License-Identifier: MIT
# The Linux program seen from a terminal: its command line (exit codes, stdout, stderr, no core
# dump, settings untouched; tests/e2e/test_command_line.py) and its diagnostics on stderr
# (tests/e2e/test_diagnostics.py). One test per scenario, as each script lists them.
if(NOT TARGET swingarm OR NOT TARGET frame_probe OR NOT TARGET tone_writer)
  message(STATUS "Command-line tests need the Linux program, frame_probe and tone_writer")
  return()
endif()

foreach(script command_line diagnostics)
  set(path ${CMAKE_CURRENT_LIST_DIR}/test_${script}.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${path} --list
    OUTPUT_VARIABLE listed RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR listed STREQUAL "")
    message(FATAL_ERROR "${path} --list failed")
  endif()
  set(extra "")
  if(script STREQUAL "command_line")
    set(extra --version ${PROJECT_VERSION})
  endif()
  string(REPLACE "\n" ";" scenarios "${listed}")
  foreach(scenario IN LISTS scenarios)
    add_test(NAME e2e_${script}_${scenario}
      COMMAND ${Python3_EXECUTABLE} ${path} --program $<TARGET_FILE:swingarm>
        --tools $<TARGET_FILE_DIR:frame_probe> ${extra} ${scenario})
    set_tests_properties(e2e_${script}_${scenario} PROPERTIES LABELS e2e-linux TIMEOUT 120)
  endforeach()
endforeach()
