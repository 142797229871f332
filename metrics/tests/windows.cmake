# The plant's host as a Windows program, linked with plclink.dll as hosts
# are; plant.py puts it beside the tap in each machine's folder.
add_executable(plclink_plant_host_win plant_host.cpp)
target_link_libraries(plclink_plant_host_win PRIVATE plclink)
target_include_directories(plclink_plant_host_win PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_options(plclink_plant_host_win PRIVATE ${PLCLINK_STATIC_RUNTIME})
set_target_properties(plclink_plant_host_win PROPERTIES OUTPUT_NAME plant_host
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/metrics)
add_dependencies(plclink_plant_host_win plctap plcsim)

# The plant: 20 machines, most native (the native tree's host, built first
# by make test), some under Wine through this tree's tap; the long one in
# the soak tier.
if(PLCLINK_ARCH STREQUAL "x86")
  set(plant_tree --win32)
else()
  set(plant_tree --win64)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(plant ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/plant.py --native ${CMAKE_BINARY_DIR}/../native/bin
  ${plant_tree} ${CMAKE_BINARY_DIR}/bin)
add_test(NAME metrics_plant COMMAND ${plant} --machines 20 --seconds 8)
# PLCLINK_PLANT_SECONDS (default 60, at most 600) makes the long one longer.
add_test(NAME metrics_plant_long COMMAND ${plant} --machines 40 --wine-machines 4 --long)
set_tests_properties(metrics_plant PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 180)
set_tests_properties(metrics_plant_long PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 900 LABELS soak)

# The reader that holds the file while the tap writes.
add_executable(plclink_holding_reader holding_reader.cpp)
target_link_options(plclink_holding_reader PRIVATE ${PLCLINK_STATIC_RUNTIME} -municode)
set_target_properties(plclink_holding_reader PROPERTIES OUTPUT_NAME holding_reader
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/metrics)
add_test(NAME metrics_holding_reader COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/holding.py
  ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(metrics_holding_reader PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 180)

# The writer's file on Windows, each turn by hand.
add_executable(plclink_metrics_win_tests os_win_test.cpp)
target_link_libraries(plclink_metrics_win_tests PRIVATE plclink_metrics gtest_main)
target_compile_options(plclink_metrics_win_tests PRIVATE ${PLCLINK_WARNINGS})
target_link_options(plclink_metrics_win_tests PRIVATE ${PLCLINK_STATIC_RUNTIME})
plclink_gtests(plclink_metrics_win_tests TIMEOUT 60 PREFIX metrics_win.)
