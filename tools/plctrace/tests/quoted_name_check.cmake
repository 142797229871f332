# A driver name with a double quote in it, under Wine: plcmsg.exe opens the
# simulator with it, the simulator traces the call, and plctrace.exe reads
# the whole trace back, no line damaged.
#   cmake -DEMULATOR=a|b -DPLCMSG=plcmsg.exe -DPLCTRACE=plctrace.exe -DDIR=dir -P quoted_name_check.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
set(ENV{PLCSIM_CONFIG} "${DIR}/none.conf")
file(WRITE "${DIR}/none.conf" "")
set(ENV{PLCSIM_TRACE} "${DIR}/q.trace")

execute_process(COMMAND ${emulator} ${PLCMSG} --tool "A\"B,0,254,0,0,0" 36 06
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("== plcmsg: exit ${status}\n${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plcmsg: exit ${status}")
endif()
file(READ "${DIR}/q.trace" written)
message("== the trace\n${written}")
string(FIND "${written}" "Drv_Open name=\"A\\\"B\" mode=1 ports=16 -> 0" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the trace lacks the open with the name escaped")
endif()

execute_process(COMMAND ${emulator} ${PLCTRACE} summary "${DIR}/q.trace"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" summary "${out}${err}")
message("== plctrace summary\n${summary}")
foreach(text "damaged:     0\n" "  exchanges:   1 as the host saw them" "  answered:    1 (0 x1, 146 x0)\n")
  string(FIND "${summary}" "${text}" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "plctrace summary (exit ${status}) lacks: ${text}")
  endif()
endforeach()
