# The exchange-overhead comparison for Windows: plclink_bench_win.exe loads
# the real plclink.dll and a bench X_UTW2.dll from a directory of their own
# (bin/ holds the simulator's X_UTW2.dll), and times the library's exchange
# against the bare driver sequence that the exe makes itself.
set(PLCLINK_BENCH_BIN ${CMAKE_BINARY_DIR}/bin/bench)

plclink_windows_dll(plclink_bench_x_utw2 OUTPUT_NAME X_UTW2 DRIVER DRIVER_NONAME
  EXPORTS "Bench_Driver_Set_Delay @30" "Bench_Driver_Ready_At @31" "Bench_Now_Ns @32"
  OUTPUT_DIR ${PLCLINK_BENCH_BIN} SOURCES bench_driver.cpp)
target_include_directories(plclink_bench_x_utw2 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(plclink_bench_x_utw2 PRIVATE ${PLCLINK_WARNINGS})

# The DLL under test, beside the exe and the bench driver; and the test
# build of the library for the pause on each path (its switch forces the path).
plclink_copy_beside(plclink_bench_dlls ${PLCLINK_BENCH_BIN} plclink plclink_hooks)

add_executable(plclink_bench_win win_bench.cpp bare_sequence.cpp)
# Linked like a host: the header with dllimport, the import libraries of
# plclink.dll and of the driver (by ordinal, as plclink.dll binds it).
target_include_directories(plclink_bench_win PRIVATE
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(plclink_bench_win PRIVATE ${PLCLINK_WARNINGS})
set_source_files_properties(bare_sequence.cpp PROPERTIES COMPILE_OPTIONS -fno-builtin-memcpy)
add_dependencies(plclink_bench_win plclink plclink_bench_dlls plclink_bench_x_utw2 x_utw2_implib)
target_link_libraries(plclink_bench_win PRIVATE $<TARGET_LINKER_FILE:plclink> ${X_UTW2_IMPLIB})
target_link_options(plclink_bench_win PRIVATE ${PLCLINK_STATIC_RUNTIME})
set_target_properties(plclink_bench_win PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PLCLINK_BENCH_BIN})

add_test(NAME bench_win_exchanges_succeed COMMAND plclink_bench_win --smoke)
set_tests_properties(bench_win_exchanges_succeed PROPERTIES FIXTURES_REQUIRED "wine;plclink_bench_dlls" TIMEOUT 120)

# The tap's cost: plclink_bench_tap.exe calls the bench driver straight and
# through copies of the tap in front of it (tracing to a file, and off; each
# again with metrics on).
foreach(mode on off metrics-on metrics-off)
  set(dir ${PLCLINK_BENCH_BIN}/tap-${mode})
  if(mode MATCHES "on$")
    set(conf "driver ..\\X_UTW2.dll\ntrace trace.txt\n")
  else()
    set(conf "driver ..\\X_UTW2.dll\ntrace off\n")
  endif()
  if(mode MATCHES "^metrics")
    string(APPEND conf "metrics .\nmetrics_period 1\n")
  endif()
  plclink_write_file(${dir}/plctap.conf "${conf}")
  plclink_copy_beside(plclink_bench_tap_${mode} ${dir} plctap AS X_UTW2.dll)
endforeach()

add_executable(plclink_bench_tap tap_bench.cpp)
target_compile_options(plclink_bench_tap PRIVATE ${PLCLINK_WARNINGS})
target_link_options(plclink_bench_tap PRIVATE ${PLCLINK_STATIC_RUNTIME})
set_target_properties(plclink_bench_tap PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PLCLINK_BENCH_BIN})
add_dependencies(plclink_bench_tap plclink_bench_tap_on plclink_bench_tap_off plclink_bench_tap_metrics-on
  plclink_bench_tap_metrics-off plclink_bench_x_utw2)

add_test(NAME bench_tap_exchanges_succeed COMMAND plclink_bench_tap --smoke)
set_tests_properties(bench_tap_exchanges_succeed PROPERTIES
  FIXTURES_REQUIRED
  "wine;plclink_bench_tap_on;plclink_bench_tap_off;plclink_bench_tap_metrics-on;plclink_bench_tap_metrics-off"
  TIMEOUT 60)

add_executable(plclink_bench_pause pause_bench.cpp)
target_include_directories(plclink_bench_pause PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(plclink_bench_pause PRIVATE ${PLCLINK_WARNINGS})
target_link_options(plclink_bench_pause PRIVATE ${PLCLINK_STATIC_RUNTIME})
set_target_properties(plclink_bench_pause PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PLCLINK_BENCH_BIN})
add_dependencies(plclink_bench_pause plclink_bench_dlls plclink_bench_x_utw2)
add_test(NAME bench_pause_smoke COMMAND plclink_bench_pause 0.1)
set_tests_properties(bench_pause_smoke PROPERTIES FIXTURES_REQUIRED "wine;plclink_bench_dlls" TIMEOUT 60)
