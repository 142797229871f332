# Under Wine: plctrace.exe's extcap capture follows the tap's trace while two
# hosts (the tap tests' tap_host.exe, which can wait at a gate) write it
# through the tap, across the tap's rotation (needs Debian's tshark to read
# the capture back).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME wireshark_extcap_windows_rotation
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_live.py
    --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh --prefix ${PLCLINK_WINEPREFIX}
    --bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} --host $<TARGET_FILE:tap_host>
    --lua ${CMAKE_CURRENT_SOURCE_DIR}/plclink.lua --dir ${CMAKE_BINARY_DIR}/wireshark/windows_rotation)
set_tests_properties(wireshark_extcap_windows_rotation PROPERTIES
  FIXTURES_REQUIRED wine TIMEOUT 180 LABELS wireshark)
