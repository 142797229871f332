# Records host sessions through the simulator under Wine, replays them with a
# simulator that has only `replay`, and checks that plcmsg saw the same, and
# that plctrace's summary of the recording counts what the sessions did.
#   cmake -DEMULATOR=a|b -DPLCMSG=plcmsg.exe -DPLCTRACE=plctrace.exe -DDIR=dir -P replay_check.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")

# name, configuration ("-": none), plcmsg arguments (| between them). Each session sends
# requests of its own: a replay reads the trace afresh in every process.
set(sessions
  "hsl_resend" "drop 1\n36 06 => 66 06 00 2A\n" "--tool|HSL,0,254,0,0,0|--wait|100|36|06"
  "hsl_none"   "38 => none\n"                   "--tool|HSL|--wait|20|38"
  "answer_ff"  "37 => FF 01\n"                  "37"
  "long"       "-"                              "--long|01|02|03"
  "timed"      "3B => 3B 01\n"                  "--timed|100|--wait|50|3B"
  "repeat"     "3A => 3A 01\ndelay 10\n"        "--tool|HSL|--wait|100|--repeat|3|3A"
  "expect"     "36 07 => 66 07\n"               "--expect|66|36|07")

# Runs every session with the configuration of `kind` ("record": its own
# rules; "replay": only the replay line) and keeps what plcmsg printed, less
# the round trips, which are times.
function(run_sessions kind)
  set(list ${sessions})
  set(ENV{PLCSIM_TRACE} "${DIR}/${kind}-trace.txt")
  while(list)
    list(POP_FRONT list name config args)
    if(kind STREQUAL "record")
      if(config STREQUAL "-")
        set(config "")
      endif()
      file(WRITE "${DIR}/${name}.conf" "${config}")
      set(ENV{PLCSIM_CONFIG} "${DIR}/${name}.conf")
    else()
      set(ENV{PLCSIM_CONFIG} "${DIR}/replay.conf")
    endif()
    string(REPLACE "|" ";" args "${args}")
    execute_process(COMMAND ${emulator} ${PLCMSG} ${args}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REPLACE "\r" "" out "${out}${err}")
    string(REGEX REPLACE "round trip[^\n]*\n" "" out "${out}")
    set(${kind}_${name} "exit ${status}\n${out}" PARENT_SCOPE)
    message("== ${kind} ${name}: exit ${status}\n${out}")
  endwhile()
endfunction()

run_sessions(record)
file(WRITE "${DIR}/replay.conf" "replay record-trace.txt\n")
run_sessions(replay)

set(list ${sessions})
while(list)
  list(POP_FRONT list name config args)
  if(NOT record_${name} STREQUAL replay_${name})
    message(FATAL_ERROR "${name}: the replay differs.\nrecorded:\n${record_${name}}\nreplayed:\n${replay_${name}}")
  endif()
endwhile()
foreach(text "UNITI_TIMEOUT 100 ms, 4 bytes: 66 06 00 2A" "resends: 1 (UNITObis(-1))")
  string(FIND "${record_hsl_resend}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the recorded HSL session lacks: ${text}")
  endif()
endforeach()

file(READ "${DIR}/replay-trace.txt" replayed)
string(FIND "${replayed}" "configuration error" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the replay had a configuration error:\n${replayed}")
endif()
string(REGEX MATCHALL "Drv_Send[^\n]* -> 0[^\n]*" sends "${replayed}")
string(REGEX MATCHALL "Drv_Send[^\n]* -> 0[^\n]*\\(replay of trace line [0-9]+\\)" replays "${replayed}")
list(LENGTH sends n_sends)
list(LENGTH replays n_replays)
if(n_sends EQUAL 0 OR NOT n_sends EQUAL n_replays)
  message(FATAL_ERROR "${n_replays} of ${n_sends} sends answered from the recording:\n${replayed}")
endif()

execute_process(COMMAND ${emulator} ${PLCTRACE} summary "${DIR}/record-trace.txt"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" summary "${out}${err}")
message("== plctrace summary\n${summary}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plctrace summary: exit ${status}")
endif()
string(FIND "${summary}" "\nport 1\n" at)
math(EXPR at "${at} + 1")
string(SUBSTRING "${summary}" 0 ${at} overall)
foreach(text
    "trace:       simulator, "
    " call lines, 7 runs\n"
    "damaged:     0\n"
    "  exchanges:   9 as the host saw them"
    "  timeouts:    1 (103 x1, 101 x0: no answer within the wait; 101: and the resend refused)\n"
    "  answers of an earlier request: 0 (the wrong answer: that of a request before the host's last)\n"
    "  resends:     2 attempted (HSL; the UNITObis(-1) counter), 0 of them refused (101), 2 sent\n"
    "  refused:     none\n  late answers thrown away: 0\n  answered:    8 (0 x7, 146 x1)\n"
    "  other:       none\n"
    "  sends:       Drv_Send 9, Drv_Send_Timed 1, Drv_Send_Long 1\n"
    "  refusals:    none\n"
    "  largest:     request 3 bytes, answer 4 bytes\n"
    "  requests:    7 distinct: 3A x3, 01 02 x1, 36 06 x1, 36 07 x1, 37 x1, 38 x1, 3B x1\n")
  string(FIND "${overall}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the summary's overall figures lack: ${text}")
  endif()
endforeach()
