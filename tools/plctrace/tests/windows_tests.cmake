# plctrace.exe under Wine, and the simulator replaying sessions it recorded.
string(REPLACE ";" "|" PLCTRACE_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")

add_test(NAME plctrace_version
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${PLCTRACE_EMULATOR}" "-DPROGRAM=$<TARGET_FILE:plctrace>"
          -DARGS=--version -DEXIT=0 "-DEXPECT=plctrace ${PROJECT_VERSION}"
          -P ${CMAKE_SOURCE_DIR}/cmake/expect_run.cmake)
add_test(NAME plctrace_bad_arguments
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${PLCTRACE_EMULATOR}" "-DPROGRAM=$<TARGET_FILE:plctrace>"
          "-DARGS=summary|--frob|x" -DEXIT=2 "-DEXPECT=unknown option \"--frob\"&&usage: plctrace"
          -P ${CMAKE_SOURCE_DIR}/cmake/expect_run.cmake)
add_test(NAME plctrace_replay_reproduces_sessions
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${PLCTRACE_EMULATOR}" "-DPLCMSG=$<TARGET_FILE:plcmsg>"
          "-DPLCTRACE=$<TARGET_FILE:plctrace>" "-DDIR=${CMAKE_CURRENT_BINARY_DIR}/replay"
          -P ${CMAKE_CURRENT_LIST_DIR}/replay_check.cmake)
add_test(NAME plctrace_reads_a_quoted_driver_name
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${PLCTRACE_EMULATOR}" "-DPLCMSG=$<TARGET_FILE:plcmsg>"
          "-DPLCTRACE=$<TARGET_FILE:plctrace>" "-DDIR=${CMAKE_CURRENT_BINARY_DIR}/quoted_name"
          -P ${CMAKE_CURRENT_LIST_DIR}/quoted_name_check.cmake)
set_tests_properties(plctrace_version plctrace_bad_arguments plctrace_reads_a_quoted_driver_name
  PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 60)
set_tests_properties(plctrace_replay_reproduces_sessions PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 240)
