# The kit trees (clang + lld, cmake/toolchain-clang-mingw-*.cmake): a PDB
# beside every DLL and EXE, no DWARF inside them, and the same bytes from
# the same commit in any checkout at any time.

# The PE timestamp is the commit's time: SOURCE_DATE_EPOCH when set, else
# the time of the checkout's HEAD commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PLCLINK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE PLCLINK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(NOT git_status EQUAL 0)
    set(PLCLINK_SOURCE_DATE_EPOCH 0)
  endif()
endif()
if(NOT PLCLINK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" OR PLCLINK_SOURCE_DATE_EPOCH GREATER 4294967295)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970 (fitting 32 bits), not \"${PLCLINK_SOURCE_DATE_EPOCH}\"")
endif()

# The linker runs in the build tree; in the PDB that folder is named as the
# same place below C:\plclink, so that the sources appear at
# C:\plclink\src\..., wherever the tree was built.
file(RELATIVE_PATH tree_in_checkout ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
string(REPLACE "/" "\\" tree_in_checkout "${tree_in_checkout}")

# --pdb= names the PDB after the binary, beside it; /pdbaltpath records only
# its file name in the binary.
add_link_options(-Wl,--pdb= "-Wl,--Xlink=-pdbaltpath:%_PDB%"
  "-Wl,--Xlink=-pdbsourcepath:C:\\plclink\\${tree_in_checkout}"
  "-Wl,--Xlink=-timestamp:${PLCLINK_SOURCE_DATE_EPOCH}")

# lld keeps the DWARF of the MinGW runtime's objects whenever it writes a
# PDB; the debugger reads the PDB, so the DWARF goes after the link. Then the
# PE checksum, which lld leaves 0 and which some drivers and policies check,
# is set over the final bytes.
find_program(PLCLINK_PYTHON3 python3 REQUIRED)
foreach(lang C CXX)
  foreach(rule CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE LINK_EXECUTABLE)
    list(APPEND CMAKE_${lang}_${rule} "${CMAKE_OBJCOPY} --strip-debug <TARGET>"
      "${PLCLINK_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/../scripts/pe_file.py set-checksum <TARGET>")
  endforeach()
endforeach()
