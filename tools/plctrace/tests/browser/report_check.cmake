# One scenario: make the trace and what the session did (MAKER), make the
# report with plctrace, open it in Chromium and check it (CHECK).
#   cmake -DSCENARIO=s -DDIR=d -DMAKER=prog|args -DPLCTRACE=p -DNODE=n -DCHECK=c -P report_check.cmake
string(REPLACE "|" ";" maker "${MAKER}")
set(base ${DIR}/${SCENARIO})
file(MAKE_DIRECTORY ${DIR})
# Nothing from an earlier run may pass for this one's.
foreach(file ${base}.trace ${base}.expect.json ${base}.html ${base}.png)
  file(REMOVE ${file})
  if(EXISTS ${file})
    message(FATAL_ERROR "cannot remove ${file} before the run")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${what} failed: ${status}")
  endif()
endfunction()

run("the session" ${maker})
# by its name, as a person would: the name is the report's title
run("plctrace report" ${PLCTRACE} report ${SCENARIO}.trace -o ${SCENARIO}.html)
run("the browser check" ${NODE} ${CHECK} ${base}.html ${base}.expect.json ${base}.png)
