# plcmsg.exe end to end under Wine, against the simulator beside plclink.dll:
# the answers of the rules, the faults as result codes with their meanings,
# and the exit status.
set(PLCMSG_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/tests)
string(REPLACE ";" "|" PLCMSG_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")

function(plcmsg_config name text)
  plclink_write_file(${PLCMSG_TEST_DIR}/${name}.conf "${text}")
endfunction()

# plcmsg_test(NAME PROGRAM CONFIG EXIT "EXPECTED&&EXPECTED" ARGS...)
function(plcmsg_test name program config exit expect)
  string(REPLACE ";" "|" args "${ARGN}")
  set(config_file "")
  if(config)
    set(config_file ${PLCMSG_TEST_DIR}/${config}.conf)
  endif()
  add_test(NAME plcmsg_${name}
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${PLCMSG_EMULATOR}" "-DPROGRAM=${program}"
            "-DCONFIG=${config_file}" "-DEXIT=${exit}" "-DEXPECT=${expect}" "-DARGS=${args}"
            -P ${CMAKE_SOURCE_DIR}/cmake/expect_run.cmake)
  set_tests_properties(plcmsg_${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 60)
endfunction()

set(exe $<TARGET_FILE:plcmsg>)

plcmsg_config(rules "36 06 => 66 06 00 2A\n37 => FF 01\n")
plcmsg_config(hsl_drop "drop 1\n36 06 => 66 06 00 2A\n")
plcmsg_config(busy "refuse check 1\n")
plcmsg_config(no_answer "drop every 1\n")
plcmsg_config(bad "36 => 66\nfrobnicate\n")

plcmsg_test(exchange ${exe} rules 0
  "open:    SetPLCTool \"SIM,0,254,0,0,0\"&&port:    1&&request: UNITO, 2 bytes: 36 06&&answer:  UNITI, 4 bytes: 66 06 00 2A&&resends: 0"
  --tool SIM,0,254,0,0,0 36 06)
plcmsg_test(open_unite_long_and_expect ${exe} rules 0
  "open:    Open_Unite&&request: UNITOL, 3 bytes: 36 06 01&&answer:  UNITI_2 66, 4 bytes: 66 06 00 2A"
  --long --expect 66 360601)
plcmsg_test(timed_and_wait ${exe} rules 0
  "request: UNITO_TIMEOUT 100 ms, 1 byte: 01&&answer:  UNITI_TIMEOUT 50 ms, 1 byte: 01"
  --timed 100 --wait 50 01)
plcmsg_test(hsl_resend ${exe} hsl_drop 0
  "answer:  UNITI_TIMEOUT 100 ms, 4 bytes: 66 06 00 2A&&resends: 1 (UNITObis(-1))"
  --tool HSL,0,254,0,0,0 --wait 100 36 06)
plcmsg_test(hsl_no_answer ${exe} no_answer 1
  "UNITI_TIMEOUT: 103 no answer within the wait&&resends: 1 (UNITObis(-1))"
  --tool HSL --wait 20 36 06)
plcmsg_test(port_busy ${exe} busy 1
  "UNITO: 105 the driver reports that the port cannot take a new request" 36 06)
plcmsg_test(answer_ff ${exe} rules 0
  "UNITI: 146 the answer begins with the byte 0xFF&&note:    146 is a success" 37)
plcmsg_test(repeat ${exe} rules 0
  "round trip over 20 exchanges: min &&, median &&, max " --repeat 20 36 06)
plcmsg_test(bad_config ${exe} bad 1
  "bad.conf:2: unknown word \"frobnicate\"&&Open_Unite: -1 the driver refused to open" 36)
plcmsg_test(bad_hex ${exe} "" 2 "plcmsg: bad hex \"3g\"&&usage: plcmsg" 36 3g)
string(REPEAT "00" 129 too_long)
plcmsg_test(too_long ${exe} "" 2
  "plcmsg: the request has 129 bytes; UNITO takes at most 128" ${too_long})

# A program without plclink.dll beside it, one without the driver, and one
# beside both: copies that follow every rebuild of what they copy.
set(alone ${PLCMSG_TEST_DIR}/alone)
set(driverless ${PLCMSG_TEST_DIR}/driverless)
set(beside ${PLCMSG_TEST_DIR}/beside)
plclink_copy_beside(plcmsg_alone ${alone} plcmsg)
plclink_copy_beside(plcmsg_driverless ${driverless} plcmsg plclink)
plclink_copy_beside(plcmsg_beside ${beside} plcmsg plclink plcsim)
# With no PLCSIM_CONFIG the simulator reads plcsim.conf beside itself.
plclink_write_file(${beside}/plcsim.conf "36 => 66 01\ntrace beside-trace.txt\n")
# The trace is appended to; the run starts without it, so only its lines count.
add_test(NAME plcmsg_config_beside_the_dll
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${PLCMSG_EMULATOR}" "-DPROGRAM=${beside}/plcmsg.exe"
          -DEXIT=0 "-DEXPECT=answer:  UNITI, 2 bytes: 66 01" "-DARGS=36|06"
          "-DFILE=${beside}/beside-trace.txt"
          "-DFILE_EXPECT=Drv_Send port=1 count=2 data=36 06 -> 0 (answer "
          -P ${CMAKE_SOURCE_DIR}/cmake/expect_run.cmake)
set_tests_properties(plcmsg_config_beside_the_dll PROPERTIES FIXTURES_REQUIRED "wine;plcmsg_beside" TIMEOUT 60)

plcmsg_test(missing_dll ${alone}/plcmsg.exe "" 1
  "plcmsg: plclink.dll not found: it must stand beside plcmsg.exe" 36)
plcmsg_test(missing_driver ${driverless}/plcmsg.exe "" 1
  "a DLL it needs is missing; X_UTW2.dll" 36)
set_tests_properties(plcmsg_missing_dll PROPERTIES FIXTURES_REQUIRED "wine;plcmsg_alone")
set_tests_properties(plcmsg_missing_driver PROPERTIES FIXTURES_REQUIRED "wine;plcmsg_driverless")
plcmsg_test(version ${exe} "" 0 "plcmsg ${PROJECT_VERSION}" --version)
