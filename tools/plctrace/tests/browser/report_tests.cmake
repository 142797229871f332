# plctrace report opened in headless Chromium: traces of scripted sessions
# (the library and the simulator linked in) and a large generated trace,
# each made into a report and checked in the rendered page. Screenshots stay
# in build/<tree>/report/.
find_package(Threads REQUIRED)
add_executable(plctrace_report_tests tests/report_test.cpp)
target_link_libraries(plctrace_report_tests PRIVATE plctrace_core GTest::gtest_main)
target_compile_options(plctrace_report_tests PRIVATE -Wall -Wextra)
plclink_gtests(plctrace_report_tests TIMEOUT 30)

add_executable(report_session tests/browser/session.cpp)
target_include_directories(report_session PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(report_session PRIVATE plclink_core plcsim plclink_platform Threads::Threads)
target_compile_options(report_session PRIVATE -Wall -Wextra)
add_executable(report_make_trace tests/browser/make_trace.cpp)
target_compile_options(report_make_trace PRIVATE -Wall -Wextra)

find_program(PLCTRACE_NODE NAMES node nodejs)
if(NOT PLCTRACE_NODE)
  set(PLCTRACE_NODE node)  # the test then fails and says so
endif()

set(report_dir ${CMAKE_BINARY_DIR}/report)
set(report_scenarios plain hsl ports16)
# The million-call trace is about the page, not the code: once, unsanitized.
if(NOT PLCLINK_SANITIZE)
  list(APPEND report_scenarios large)
endif()
foreach(scenario IN LISTS report_scenarios)
  if(scenario STREQUAL "large")
    set(maker $<TARGET_FILE:report_make_trace>|${report_dir}/large.trace|${report_dir}/large.expect.json)
    set(timeout 240)
  else()
    set(maker $<TARGET_FILE:report_session>|${scenario}|${report_dir})
    set(timeout 90)
  endif()
  add_test(NAME report_browser_${scenario}
    COMMAND ${CMAKE_COMMAND} -DSCENARIO=${scenario} -DDIR=${report_dir} "-DMAKER=${maker}"
      -DPLCTRACE=$<TARGET_FILE:plctrace> -DNODE=${PLCTRACE_NODE}
      -DCHECK=${CMAKE_CURRENT_SOURCE_DIR}/tests/browser/check_report.js
      -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/browser/report_check.cmake)
  set_tests_properties(report_browser_${scenario} PROPERTIES TIMEOUT ${timeout})
endforeach()
