# The release kit's files from one kit tree (kit32 or kit64). The target
# `kit` stages them in kit/ of the tree; scripts/dist.sh joins the stages of
# both trees into the kit and adds the manifest and the checksums.
#
# This is the one list of what the kit holds. kit_binary(TARGET DIR) ships
# a DLL or EXE with its PDB in <arch>/DIR; kit_file(FILE DIR [NAME name])
# ships one file, kit_dir(FOLDER DIR PATTERN glob) the matching files of a
# folder; DIR is relative to the kit ("." its top), ARCH in it stands for
# x86 or x64. OPTIONAL skips a target or a source file this checkout does
# not have. The pages (*.md) are written for the repository and the kit at
# once: scripts/kit-texts.py makes them the kit's (docs/README.md says how).
# What dist.sh adds itself: the NuGet package and the wheels (packages/),
# docs/MANIFEST.txt and docs/SHA256SUMS.

set(PLCLINK_KIT_STAGE ${CMAKE_BINARY_DIR}/kit)
set(kit_entries "")
set(kit_targets "")

function(kit_file file dir)
  cmake_parse_arguments(arg "OPTIONAL" "NAME" "" ${ARGN})
  if(arg_OPTIONAL AND NOT EXISTS ${file})
    return()
  endif()
  set(name ${arg_NAME})
  if(NOT name)
    get_filename_component(name ${file} NAME)
  endif()
  string(REPLACE "ARCH" "${PLCLINK_ARCH}" dir "${dir}")
  set(to ${dir}/${name})
  if(dir STREQUAL ".")
    set(to ${name})
  endif()
  set(kit_entries "${kit_entries}${file}\t${to}\n" PARENT_SCOPE)
endfunction()

function(kit_dir folder dir)
  cmake_parse_arguments(arg "" "PATTERN" "" ${ARGN})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${folder} CONFIGURE_DEPENDS ${folder}/${arg_PATTERN})
  list(FILTER files EXCLUDE REGEX "(^|/)__pycache__/")
  list(SORT files)
  set(entries "${kit_entries}")
  foreach(f IN LISTS files)
    set(entries "${entries}${folder}/${f}\t${dir}/${f}\n")
  endforeach()
  set(kit_entries "${entries}" PARENT_SCOPE)
endfunction()

function(kit_binary target dir)
  if(NOT TARGET ${target})
    if("OPTIONAL" IN_LIST ARGN)
      return()
    endif()
    message(FATAL_ERROR "kit: no target ${target}")
  endif()
  set(to "${PLCLINK_ARCH}")
  if(dir)
    set(to "${PLCLINK_ARCH}/${dir}")
  endif()
  set(file "$<TARGET_FILE:${target}>")
  set(pdb "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb")
  set(kit_entries "${kit_entries}${file}\t${to}/$<TARGET_FILE_NAME:${target}>\n${pdb}\t${to}/$<TARGET_FILE_BASE_NAME:${target}>.pdb\n" PARENT_SCOPE)
  set(kit_targets ${kit_targets} ${target} PARENT_SCOPE)
endfunction()

# The import library for Visual Studio, from the .def: on x86 with the
# stdcall names (_Get_Port@4) bound to the plain exports (Get_Port).
find_program(PLCLINK_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
set(kit_msvc_lib ${CMAKE_BINARY_DIR}/kit-lib/plclink.lib)
set(kill_at "")
if(PLCLINK_ARCH STREQUAL "x86")
  set(kill_at -k)
endif()
add_custom_command(OUTPUT ${kit_msvc_lib}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/kit-lib
  COMMAND ${PLCLINK_LLVM_DLLTOOL} -m ${PLCLINK_DLLTOOL_MACHINE} -d ${PLCLINK_DEF} ${kill_at} -D plclink.dll -l ${kit_msvc_lib}
  DEPENDS ${PLCLINK_DEF}
  COMMENT "Visual Studio import library of plclink.dll")

# ---- What the kit holds ----------------------------------------------------
# At the top: the README written for the kit, the licence and the notices.
kit_file(${CMAKE_SOURCE_DIR}/docs/README.md .)
kit_file(${CMAKE_SOURCE_DIR}/LICENSE .)
kit_file(${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt .)
kit_file(${CMAKE_SOURCE_DIR}/include/plclink.h include)
# Per architecture.
kit_binary(plclink "")
kit_file(${kit_msvc_lib} ARCH)
kit_file(${CMAKE_BINARY_DIR}/lib/libplclink.dll.a ARCH)
kit_file(${PLCLINK_DEF} ARCH)
kit_binary(plcmsg tools)
kit_binary(plctrace tools)
kit_binary(plcsim simulator)
kit_binary(plctap tap)
kit_binary(plctap_tool tap)
# The bindings as sources, each with its page as its README.
kit_file(${CMAKE_SOURCE_DIR}/bindings/dotnet/PlcLink.cs bindings/dotnet)
kit_file(${CMAKE_SOURCE_DIR}/docs/dotnet.md bindings/dotnet NAME README.md)
kit_file(${CMAKE_SOURCE_DIR}/bindings/python/pyproject.toml bindings/python)
kit_dir(${CMAKE_SOURCE_DIR}/bindings/python/plclink bindings/python/plclink PATTERN *.py)
kit_file(${CMAKE_SOURCE_DIR}/bindings/python/plclink/py.typed bindings/python/plclink)
kit_file(${CMAKE_SOURCE_DIR}/docs/python.md bindings/python NAME README.md)
kit_file(${CMAKE_SOURCE_DIR}/examples/host.c examples)
kit_file(${CMAKE_SOURCE_DIR}/examples/plcsim.conf examples)
kit_file(${CMAKE_SOURCE_DIR}/examples/plcsim-demo.conf examples)
kit_file(${CMAKE_SOURCE_DIR}/examples/plcsim-hsl-drop.conf examples)
# The pages: the reference (the index and each entry's page), and every page
# a kit text links to. A page named here must exist.
foreach(page index Get_Ident Open_Unite Close_Unite Get_Port Free_Port UNITO UNITI HPFS_Req HPFS_Req3
             UNITObis SetPLCTool ShutDownPCNC UNITI_2 UNITI_TIMEOUT UNITO_TIMEOUT UNITOL
             simulator plcmsg plctrace tap trace-format wireshark)
  kit_file(${CMAKE_SOURCE_DIR}/docs/${page}.md docs)
endforeach()
kit_file(${CMAKE_SOURCE_DIR}/docs/plctrace-report.png docs)
kit_file(${CMAKE_SOURCE_DIR}/docs/wireshark.png docs)
kit_file(${CMAKE_SOURCE_DIR}/CHANGELOG.md docs)
# The Wireshark dissector.
kit_file(${CMAKE_SOURCE_DIR}/tools/plctrace/wireshark/plclink.lua wireshark)
# ... and its profile: columns, colouring rules, filter buttons.
foreach(file preferences recent colorfilters dfilter_buttons dfilters)
  kit_file(${CMAKE_SOURCE_DIR}/tools/plctrace/wireshark/profile/${file} wireshark/profile/plclink)
endforeach()
# The plant's metrics: the page and the alert rules for Prometheus. Packed
# as soon as the checkout has them; the kit README's steps show with them.
# Files of further parts go here, one kit_file() each (OPTIONAL while a
# part may be absent), and a kit check's list of core files only if every
# kit must have them.
kit_file(${CMAKE_SOURCE_DIR}/docs/plant.md docs OPTIONAL)
kit_file(${CMAKE_SOURCE_DIR}/metrics/rules/plclink-alerts.yml metrics OPTIONAL)
# -----------------------------------------------------------------------------

# What dist.sh writes into the manifest besides the files.
set(kit_info "version\t${PROJECT_VERSION}\narch\t${PLCLINK_ARCH}\n")
string(APPEND kit_info "compiler\t${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (--target=${CMAKE_CXX_COMPILER_TARGET})\n")
get_filename_component(gcc_runtime ${MINGW_GCC_DIR} NAME)
string(APPEND kit_info "runtime\tMinGW-w64 GCC ${gcc_runtime} (libgcc, libstdc++ and winpthreads linked in statically: THIRD-PARTY-NOTICES.txt)\n")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kit-files.txt CONTENT "${kit_entries}")
file(WRITE ${CMAKE_BINARY_DIR}/kit-info.txt "${kit_info}")

add_custom_target(kit
  COMMAND ${CMAKE_COMMAND} -DLIST=${CMAKE_BINARY_DIR}/kit-files.txt -DSTAGE=${PLCLINK_KIT_STAGE}
          -P ${CMAKE_SOURCE_DIR}/cmake/kit_stage.cmake
  DEPENDS ${kit_msvc_lib}
  COMMENT "Staging the kit's ${PLCLINK_ARCH} files in ${PLCLINK_KIT_STAGE}"
  VERBATIM)
add_dependencies(kit ${kit_targets})
