# libplclink.so: the library as a shared object for hosts on Linux (the C#
# and Python bindings are tested through it). Its driver is a shared library
# too, bound when it loads, as the DLL binds X_UTW2.dll: libX_UTW2.so beside
# it (the simulator, built from sim/), or the file named by PLCLINK_DRIVER.
# It exports the DLL's names and nothing else, so that its own driver
# operations never stand in for the driver's.
set(exports "")
set(aliases "")
foreach(name IN LISTS PLCLINK_ENTRY_NAMES)
  string(APPEND exports "    ${name};\n")
  # A second name of one function (HPFS_Req2): one entry under two names, as in the DLL.
  if(NOT PLCLINK_ENTRY_${name}_BODY STREQUAL name)
    list(APPEND aliases -Wl,--defsym=${name}=${PLCLINK_ENTRY_${name}_BODY})
  endif()
endforeach()
set(PLCLINK_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/plclink.map)
file(WRITE ${PLCLINK_VERSION_SCRIPT} "{\n  global:\n${exports}  local: *;\n};\n")

add_library(plclink_shared SHARED ${PLCLINK_CORE_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/platform/posix/platform.cpp
  ${CMAKE_SOURCE_DIR}/src/driver/driver_shared.cpp)
plclink_core_options(plclink_shared PRIVATE)
set_target_properties(plclink_shared PROPERTIES OUTPUT_NAME plclink LINK_DEPENDS ${PLCLINK_VERSION_SCRIPT})
target_link_options(plclink_shared PRIVATE -Wl,--version-script=${PLCLINK_VERSION_SCRIPT} -Wl,-z,defs ${aliases})
target_link_libraries(plclink_shared PRIVATE ${CMAKE_DL_LIBS})
