# Runs a program (under the emulator, if one is given) and checks both its
# exit status and its output, and optionally a file it writes:
#   cmake -DEMULATOR=a|b -DPROGRAM=x.exe -DARGS=a|b -DCONFIG=file -DEXIT=n
#         -DEXPECT="text&&text" [-DFILE=f -DFILE_EXPECT="text&&text"]
#         -P expect_run.cmake
# (| separates list items, && the expected texts, each found literally.)
# CONFIG becomes PLCSIM_CONFIG (unset when empty). FILE is deleted before
# the run, so that nothing an earlier run wrote can pass for this run's.
if(DEFINED FRESH)
  message(FATAL_ERROR "expect_run: FRESH is no more; FILE is deleted before every run")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
if(CONFIG)
  set(ENV{PLCSIM_CONFIG} "${CONFIG}")
else()
  unset(ENV{PLCSIM_CONFIG})
endif()
unset(ENV{PLCSIM_TRACE})
if(FILE)
  file(REMOVE "${FILE}")
  if(EXISTS "${FILE}")
    message(FATAL_ERROR "cannot remove ${FILE} before the run")
  endif()
endif()
execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" text "${out}${err}")
message("${text}")
if(NOT status STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${status}, expected ${EXIT}")
endif()

function(expect_texts where text expect)
  string(REPLACE "&&" ";" expected "${expect}")
  foreach(line IN LISTS expected)
    string(FIND "${text}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing from ${where}: ${line}")
    endif()
  endforeach()
endfunction()

expect_texts("the output" "${text}" "${EXPECT}")
if(FILE)
  if(NOT EXISTS "${FILE}")
    message(FATAL_ERROR "the run wrote no ${FILE}")
  endif()
  file(READ "${FILE}" written)
  string(REPLACE "\r" "" written "${written}")
  expect_texts("${FILE}" "${written}" "${FILE_EXPECT}")
endif()
