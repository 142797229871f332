# The Wireshark checks: unit tests of the writer, the packets and the
# follower; and with Debian's tshark (label `wireshark`): sample host
# sessions whose tshark fields match `plctrace summary`, damaged and hostile
# input, and the extcap following a live session through a rotation.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
add_executable(plctrace_wireshark_tests tests/wireshark_test.cpp)
target_link_libraries(plctrace_wireshark_tests PRIVATE plctrace_wireshark GTest::gtest_main)
target_compile_options(plctrace_wireshark_tests PRIVATE -Wall -Wextra)
plclink_gtests(plctrace_wireshark_tests TIMEOUT 30)

add_executable(wireshark_session tests/session.cpp)
target_link_libraries(wireshark_session PRIVATE plclink_core plcsim plclink_platform plclink_common Threads::Threads)
target_compile_options(wireshark_session PRIVATE -Wall -Wextra)

add_executable(wireshark_hostile tests/hostile.cpp)
target_link_libraries(wireshark_hostile PRIVATE plctrace_wireshark)
target_compile_options(wireshark_hostile PRIVATE -Wall -Wextra)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(wireshark_dir ${CMAKE_BINARY_DIR}/wireshark)
set(wireshark_check ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_tshark.py
  --plctrace $<TARGET_FILE:plctrace> --lua ${CMAKE_CURRENT_SOURCE_DIR}/plclink.lua)

set(wireshark_scenarios plain hsl_drops no_answer refusals answer_ff late late_after_105 earlier_answer ports)
foreach(scenario IN LISTS wireshark_scenarios)
  add_test(NAME wireshark_session_${scenario}
    COMMAND ${wireshark_check} session --session $<TARGET_FILE:wireshark_session> --scenario ${scenario}
      --page ${CMAKE_SOURCE_DIR}/docs/wireshark.md --dir ${wireshark_dir}/${scenario})
endforeach()
list(TRANSFORM wireshark_scenarios PREPEND wireshark_session_ OUTPUT_VARIABLE wireshark_session_tests)

add_test(NAME wireshark_damaged_input
  COMMAND ${wireshark_check} damaged --corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/fuzz_trace
    --hostile $<TARGET_FILE:wireshark_hostile> --dir ${wireshark_dir}/damaged)

add_test(NAME wireshark_fields
  COMMAND ${wireshark_check} fields --record-h ${CMAKE_CURRENT_SOURCE_DIR}/record.h
    --page ${CMAKE_SOURCE_DIR}/docs/wireshark.md --dir ${wireshark_dir}/fields)

add_test(NAME wireshark_profile
  COMMAND ${wireshark_check} profile --session $<TARGET_FILE:wireshark_session> --scenario earlier_answer
    --profile ${CMAKE_CURRENT_SOURCE_DIR}/profile --dir ${wireshark_dir}/profile)

add_test(NAME wireshark_extcap_live
  COMMAND ${wireshark_check} live --session $<TARGET_FILE:wireshark_session> --scenario hsl_drops
    --dir ${wireshark_dir}/live)

set_tests_properties(${wireshark_session_tests} wireshark_damaged_input wireshark_fields wireshark_profile
  wireshark_extcap_live
  PROPERTIES TIMEOUT 120 LABELS wireshark)

# Wireshark itself under Xvfb: `make wireshark-screenshot` copies its picture
# into docs/. It is about the page, not the code: once, unsanitized.
if(NOT PLCLINK_SANITIZE)
  add_test(NAME wireshark_screenshot
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/screenshot.py
      --session $<TARGET_FILE:wireshark_session> --plctrace $<TARGET_FILE:plctrace>
      --lua ${CMAKE_CURRENT_SOURCE_DIR}/plclink.lua --dir ${wireshark_dir}/screenshot)
  set_tests_properties(wireshark_screenshot PROPERTIES TIMEOUT 120 LABELS wireshark)
endif()
