# The Windows DLL, the driver's import library, the host's import library,
# and Wine as the emulator that runs the Windows tests.

include(${CMAKE_CURRENT_LIST_DIR}/files.cmake)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PLCLINK_ARCH x64)
  set(PLCLINK_DLLTOOL_MACHINE i386:x86-64)
else()
  set(PLCLINK_ARCH x86)
  set(PLCLINK_DLLTOOL_MACHINE i386)
endif()

if(PLCLINK_PDB)
  include(${CMAKE_CURRENT_LIST_DIR}/pdb.cmake)
  # The kit's list names targets of every part, so it is read once all
  # parts are in.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/cmake/kit.cmake)
endif()

# The .def files are written with the 32-bit stdcall names (_Name@bytes is
# what the compiler emits there). 64-bit has no decoration, so it gets the
# text with the @bytes suffixes removed; ordinals (" @4") are left alone.
function(plclink_arch_def_text text output)
  if(PLCLINK_ARCH STREQUAL "x64")
    string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" text "${text}")
  endif()
  # Comment lines for one architecture (";x86 ...", ";x64 ...") stay in its
  # copy only, as plain comments.
  set(other x64)
  if(PLCLINK_ARCH STREQUAL "x64")
    set(other x86)
  endif()
  string(REGEX REPLACE ";${other} [^\n]*\n" "" text "${text}")
  string(REPLACE ";${PLCLINK_ARCH} " "; " text "${text}")
  plclink_write_file(${output} "${text}")
endfunction()

function(plclink_arch_def source output)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  plclink_arch_def_text("${text}" ${output})
endfunction()

# The driver's import library: its operations by ordinal only.
plclink_driver_exports(x_utw2_exports NONAME)
plclink_def_text(x_utw2_def X_UTW2.dll "The driver operations plclink imports from X_UTW2.dll, by ordinal only."
  "${x_utw2_exports}")
plclink_arch_def_text("${x_utw2_def}" ${CMAKE_BINARY_DIR}/def/X_UTW2.def)

# Import library of the driver: ordinals only, no names. dlltool names the
# archive's members after the paths it is given, so they are relative to
# the tree (they end up in the PDB of the kit trees).
set(X_UTW2_IMPLIB ${CMAKE_BINARY_DIR}/lib/libX_UTW2.a)
add_custom_command(OUTPUT ${X_UTW2_IMPLIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${CMAKE_DLLTOOL} -d def/X_UTW2.def -l lib/libX_UTW2.a -m ${PLCLINK_DLLTOOL_MACHINE}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ${CMAKE_BINARY_DIR}/def/X_UTW2.def
  COMMENT "Import library of X_UTW2.dll (by ordinal)")
add_custom_target(x_utw2_implib DEPENDS ${X_UTW2_IMPLIB})

# Everything a Windows binary of the project links with, so that it is one
# file to copy: no runtime DLLs beside it.
set(PLCLINK_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# Every Windows DLL of the project (the library, the simulated driver, the
# test and bench doubles, the tap) is made here and nowhere else:
#
#   plclink_windows_dll(<target> OUTPUT_NAME <name> [DEF <file.def>]
#                       [ENTRIES] [DRIVER [DRIVER_NONAME] [DRIVER_ALIAS <prefix>] [DRIVER_WITHOUT <op>...]]
#                       [EXPORTS <line>...] [COMMENT <line>...]
#                       [OUTPUT_DIR <dir>] [IMPORT_LIBRARY <file>]
#                       SOURCES <src>... [LIBRARIES <lib>...])
#
# The exports come from the lists (cmake/lists.cmake): ENTRIES, plclink.dll's
# entries; DRIVER, the driver's operations (DRIVER_NONAME, DRIVER_ALIAS and
# DRIVER_WITHOUT as NONAME, ALIAS and WITHOUT of plclink_driver_exports); EXPORTS, the module's own further lines
# ("Sim_Record @100"). A DEF file, where given, is used as it stands instead.
# All are written with the 32-bit stdcall names; the x64 build gets the text
# without decoration. --kill-at keeps the @bytes out of the exported names on
# x86 (on x64 there is nothing to strip, so both builds export alike). The
# DLL goes to OUTPUT_DIR (default bin/), its import library to IMPORT_LIBRARY
# (default lib/<target>/lib<name>.dll.a, so that the several X_UTW2.dll of
# the tree never overwrite one another's). The .def made is
# def/<target>.def of the tree.
function(plclink_windows_dll target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ENTRIES;DRIVER;DRIVER_NONAME"
    "OUTPUT_NAME;DEF;OUTPUT_DIR;IMPORT_LIBRARY;DRIVER_ALIAS"
    "SOURCES;LIBRARIES;DRIVER_WITHOUT;EXPORTS;COMMENT")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_OUTPUT_NAME OR NOT arg_SOURCES
     OR (NOT arg_DEF AND NOT arg_ENTRIES AND NOT arg_DRIVER AND NOT arg_EXPORTS))
    message(FATAL_ERROR "plclink_windows_dll(${target}): needs OUTPUT_NAME, SOURCES and DEF, ENTRIES, DRIVER "
                        "or EXPORTS; not understood: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(def ${CMAKE_BINARY_DIR}/def/${target}.def)
  if(arg_DEF)
    plclink_arch_def(${arg_DEF} ${def})
  else()
    set(exports "")
    if(arg_ENTRIES)
      plclink_entry_exports(exports)
    endif()
    if(arg_DRIVER)
      set(driver_args "")
      if(arg_DRIVER_NONAME)
        list(APPEND driver_args NONAME)
      endif()
      if(arg_DRIVER_ALIAS)
        list(APPEND driver_args ALIAS ${arg_DRIVER_ALIAS})
      endif()
      if(arg_DRIVER_WITHOUT)
        list(APPEND driver_args WITHOUT ${arg_DRIVER_WITHOUT})
      endif()
      plclink_driver_exports(driver_exports ${driver_args})
      string(APPEND exports "${driver_exports}")
    endif()
    foreach(line IN LISTS arg_EXPORTS)
      string(APPEND exports "    ${line}\n")
    endforeach()
    if(NOT arg_COMMENT)
      set(arg_COMMENT "The exports of ${arg_OUTPUT_NAME}.dll.")
    endif()
    plclink_def_text(text ${arg_OUTPUT_NAME}.dll "${arg_COMMENT}" "${exports}")
    plclink_arch_def_text("${text}" ${def})
  endif()
  add_library(${target} SHARED ${arg_SOURCES} ${def})
  if(NOT arg_OUTPUT_DIR)
    set(arg_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)
  endif()
  if(NOT arg_IMPORT_LIBRARY)
    set(arg_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/${target}/lib${arg_OUTPUT_NAME}.dll.a)
  endif()
  get_filename_component(import_dir ${arg_IMPORT_LIBRARY} DIRECTORY)
  get_filename_component(import_name ${arg_IMPORT_LIBRARY} NAME)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${arg_OUTPUT_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${import_dir}
    IMPORT_PREFIX "" IMPORT_SUFFIX "" ARCHIVE_OUTPUT_NAME ${import_name})
  target_link_options(${target} PRIVATE ${PLCLINK_STATIC_RUNTIME} -Wl,--kill-at)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
endfunction()

enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake)

plclink_windows_dll(plclink OUTPUT_NAME plclink ENTRIES
  COMMENT "plclink.dll exports. The ordinals are a contract with the hosts: never"
          "renumber or reuse one."
          "x86 Names carry the 32-bit __stdcall decoration (@ = argument bytes) that"
          "x86 x86 hosts call. The DLL exports every name undecorated, so an import"
          "x86 library made from this file needs dlltool -k to bind the one to the other."
          "x64 Names carry no decoration: on x64 there is none, and the DLL exports"
          "x64 every name as it stands here."
  IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/libplclink.dll.a
  SOURCES ${PLCLINK_CORE_SOURCES}
          ${CMAKE_SOURCE_DIR}/src/platform/win32/platform.cpp
          ${CMAKE_SOURCE_DIR}/src/platform/win32/dllmain.cpp
  LIBRARIES ${X_UTW2_IMPLIB} user32)
plclink_version_resource(plclink "plclink PLC message link")
set(PLCLINK_DEF ${CMAKE_BINARY_DIR}/def/plclink.def)
plclink_core_options(plclink PRIVATE)
add_dependencies(plclink x_utw2_implib)

if(PLCLINK_ARCH STREQUAL "x86")
  # The linker's import library would carry the undecorated names, which a
  # 32-bit host calling _Get_Port@4 cannot resolve. dlltool -k maps the
  # decorated symbols to the undecorated exports.
  add_custom_command(TARGET plclink POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d def/plclink.def -k -D plclink.dll -l lib/libplclink.dll.a
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Host import library of plclink.dll")
endif()

# Wine runs the Windows tests, in a prefix of this build tree's own.
set(PLCLINK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${PLCLINK_WINEPREFIX})
# The prefix is made at build time as well: the GoogleTest programs are
# listed case by case under Wine once built (plclink_gtests). The test
# wine_prefix (tests/win) still checks it before the tests run.
add_custom_command(OUTPUT ${PLCLINK_WINEPREFIX}/system.reg
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh ${PLCLINK_WINEPREFIX}
  COMMENT "Wine prefix of this tree")
add_custom_target(wine_prefix_made DEPENDS ${PLCLINK_WINEPREFIX}/system.reg)
