# The copies made from the project's one lists, at configure time:
#
#   driver/driver.h PLCLINK_DRIVER_OPS  -> every .def that binds or stands in
#                                          for the driver (plclink_driver_exports)
#   common/entries.h PLCLINK_ENTRIES     -> plclink.def and the native shared
#                                          library's exports (plclink_entry_exports)
#
# The .def files are written in the 32-bit stdcall form, Name@bytes, the
# argument bytes counted from the parameters (4 per parameter, 8 for a 64-bit
# one); the 32-bit link then checks them against the symbols the compiler
# made, and the 64-bit build strips them (plclink_arch_def).

set(PLCLINK_DRIVER_H ${CMAKE_SOURCE_DIR}/driver/driver.h)
set(PLCLINK_ENTRIES_H ${CMAKE_SOURCE_DIR}/common/entries.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PLCLINK_DRIVER_H} ${PLCLINK_ENTRIES_H})

# Stack bytes of a C parameter list such as "int32_t port, DriverBuffer* request".
function(plclink_argument_bytes parameters out)
  string(STRIP "${parameters}" parameters)
  set(bytes 0)
  if(NOT parameters STREQUAL "void" AND NOT parameters STREQUAL "")
    string(REPLACE "," ";" parameters "${parameters}")
    foreach(parameter IN LISTS parameters)
      if(parameter MATCHES "\\*")
        math(EXPR bytes "${bytes} + 4")
      elseif(parameter MATCHES "(int64_t|uint64_t|double|long long)")
        math(EXPR bytes "${bytes} + 8")
      else()
        math(EXPR bytes "${bytes} + 4")
      endif()
    endforeach()
  endif()
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

# PLCLINK_DRIVER_OP_NAMES: Open;Close;...; for each name N,
# PLCLINK_DRIVER_OP_<N>_ORDINAL and PLCLINK_DRIVER_OP_<N>_BYTES.
file(READ ${PLCLINK_DRIVER_H} plclink_driver_text)
string(REGEX MATCHALL "X\\(([A-Za-z_]+), *([0-9]+)\\)" plclink_driver_items "${plclink_driver_text}")
set(PLCLINK_DRIVER_OP_NAMES "")
foreach(item IN LISTS plclink_driver_items)
  string(REGEX REPLACE "X\\(([A-Za-z_]+), *([0-9]+)\\)" "\\1;\\2" pair "${item}")
  list(GET pair 0 name)
  list(GET pair 1 ordinal)
  if(NOT plclink_driver_text MATCHES "Drv_${name}\\(([^)]*)\\);")
    message(FATAL_ERROR "driver/driver.h lists Drv_${name} but declares no such operation")
  endif()
  plclink_argument_bytes("${CMAKE_MATCH_1}" bytes)
  list(APPEND PLCLINK_DRIVER_OP_NAMES ${name})
  set(PLCLINK_DRIVER_OP_${name}_ORDINAL ${ordinal})
  set(PLCLINK_DRIVER_OP_${name}_BYTES ${bytes})
endforeach()
if(NOT PLCLINK_DRIVER_OP_NAMES)
  message(FATAL_ERROR "no operation found in PLCLINK_DRIVER_OPS of driver/driver.h")
endif()

# The EXPORTS lines of the driver's operations, into `out`:
#
#   plclink_driver_exports(<out> [NONAME] [ALIAS <prefix>] [WITHOUT <op>...])
#
# NONAME: by ordinal only (an import library). ALIAS: each operation is the
# module's function <prefix><op> (Drv_Send = Fake_Send). WITHOUT: operations
# the module leaves out, named as in the list (Send_Timed).
function(plclink_driver_exports out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NONAME" "ALIAS" "WITHOUT")
  foreach(op IN LISTS arg_WITHOUT)
    if(NOT op IN_LIST PLCLINK_DRIVER_OP_NAMES)
      message(FATAL_ERROR "plclink_driver_exports: ${op} is no driver operation")
    endif()
  endforeach()
  set(text "")
  foreach(name IN LISTS PLCLINK_DRIVER_OP_NAMES)
    if(name IN_LIST arg_WITHOUT)
      continue()
    endif()
    set(symbol "Drv_${name}@${PLCLINK_DRIVER_OP_${name}_BYTES}")
    if(arg_ALIAS)
      string(APPEND symbol " = ${arg_ALIAS}${name}@${PLCLINK_DRIVER_OP_${name}_BYTES}")
    endif()
    string(APPEND text "    ${symbol} @${PLCLINK_DRIVER_OP_${name}_ORDINAL}")
    if(arg_NONAME)
      string(APPEND text " NONAME")
    endif()
    string(APPEND text "\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# PLCLINK_ENTRY_NAMES in ordinal order; for each name N, PLCLINK_ENTRY_<N>_ORDINAL,
# PLCLINK_ENTRY_<N>_BODY (the function it stands for) and PLCLINK_ENTRY_<N>_BYTES.
# (Read whole and matched: the lines end in a backslash, which a CMake list
# would take for an escape.)
file(READ ${PLCLINK_ENTRIES_H} plclink_entries_text)
set(plclink_entry_pattern "ENTRY\\(([A-Za-z0-9_]+), *([0-9]+), *([A-Za-z0-9_]+), *[^,()]+, *\\(([^)]*)\\)\\)")
string(REGEX MATCHALL "${plclink_entry_pattern}" plclink_entry_items "${plclink_entries_text}")
set(PLCLINK_ENTRY_NAMES "")
foreach(item IN LISTS plclink_entry_items)
  string(REGEX MATCH "${plclink_entry_pattern}" item "${item}")
  set(name ${CMAKE_MATCH_1})
  list(APPEND PLCLINK_ENTRY_NAMES ${name})
  set(PLCLINK_ENTRY_${name}_ORDINAL ${CMAKE_MATCH_2})
  set(PLCLINK_ENTRY_${name}_BODY ${CMAKE_MATCH_3})
  plclink_argument_bytes("${CMAKE_MATCH_4}" bytes)
  set(PLCLINK_ENTRY_${name}_BYTES ${bytes})
endforeach()
if(NOT PLCLINK_ENTRY_NAMES)
  message(FATAL_ERROR "no entry found in PLCLINK_ENTRIES of common/entries.h")
endif()

# The EXPORTS lines of plclink.dll's entries, into `out`; a second name of
# one function is exported as an alias of it (HPFS_Req2 = HPFS_Req).
function(plclink_entry_exports out)
  set(text "")
  foreach(name IN LISTS PLCLINK_ENTRY_NAMES)
    set(body ${PLCLINK_ENTRY_${name}_BODY})
    set(symbol "${name}@${PLCLINK_ENTRY_${name}_BYTES}")
    if(NOT body STREQUAL name)
      string(APPEND symbol " = ${body}@${PLCLINK_ENTRY_${body}_BYTES}")
    endif()
    string(LENGTH "${symbol}" width)
    set(pad "")
    if(width LESS 32)
      math(EXPR pad_width "32 - ${width}")
      string(REPEAT " " ${pad_width} pad)
    endif()
    string(APPEND text "    ${symbol}${pad}@${PLCLINK_ENTRY_${name}_ORDINAL}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A whole .def: the comment's lines, LIBRARY <library>, and the EXPORTS lines
# given. A comment line beginning "x86 " or "x64 " is for that architecture's
# copy alone (plclink_arch_def_text).
function(plclink_def_text out library comment exports)
  set(head "")
  foreach(line IN LISTS comment)
    if(line MATCHES "^x(86|64) ")
      string(APPEND head ";${line}\n")
    else()
      string(APPEND head "; ${line}\n")
    endif()
  endforeach()
  string(APPEND head "; Made by the build from the project's lists: do not edit.\n")
  set(${out} "${head}LIBRARY ${library}\nEXPORTS\n${exports}" PARENT_SCOPE)
endfunction()
