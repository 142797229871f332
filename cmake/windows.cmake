# The Windows DLL, the driver's import library, the host's import library,
# and Wine as the emulator that runs the Windows tests.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PLCLINK_ARCH x64)
  set(PLCLINK_DLLTOOL_MACHINE i386:x86-64)
else()
  set(PLCLINK_ARCH x86)
  set(PLCLINK_DLLTOOL_MACHINE i386)
endif()

# The .def files are written with the 32-bit stdcall names (_Name@bytes is
# what the compiler emits there). 64-bit has no decoration, so it gets a copy
# with the @bytes suffixes removed; ordinals (" @4") are left alone.
function(plclink_arch_def source output)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  if(PLCLINK_ARCH STREQUAL "x64")
    string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" text "${text}")
  endif()
  file(WRITE ${output} "${text}")
endfunction()

plclink_arch_def(${CMAKE_SOURCE_DIR}/src/plclink.def ${CMAKE_BINARY_DIR}/def/plclink.def)
plclink_arch_def(${CMAKE_SOURCE_DIR}/src/driver/X_UTW2.def ${CMAKE_BINARY_DIR}/def/X_UTW2.def)
set(PLCLINK_DEF ${CMAKE_BINARY_DIR}/def/plclink.def)

# Import library of the driver: ordinals only, no names.
set(X_UTW2_IMPLIB ${CMAKE_BINARY_DIR}/lib/libX_UTW2.a)
add_custom_command(OUTPUT ${X_UTW2_IMPLIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_BINARY_DIR}/def/X_UTW2.def -l ${X_UTW2_IMPLIB} -m ${PLCLINK_DLLTOOL_MACHINE}
  DEPENDS ${CMAKE_BINARY_DIR}/def/X_UTW2.def
  COMMENT "Import library of X_UTW2.dll (by ordinal)")
add_custom_target(x_utw2_implib DEPENDS ${X_UTW2_IMPLIB})

# Everything a Windows binary of the project links with, so that it is one
# file to copy: no runtime DLLs beside it.
set(PLCLINK_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

configure_file(${CMAKE_SOURCE_DIR}/src/plclink.rc.in ${CMAKE_BINARY_DIR}/plclink.rc @ONLY)
enable_language(RC)

add_library(plclink SHARED
  ${PLCLINK_CORE_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/platform/win32/platform.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win32/dllmain.cpp
  ${CMAKE_BINARY_DIR}/plclink.rc
  ${PLCLINK_DEF})
plclink_core_options(plclink PRIVATE)
set_target_properties(plclink PROPERTIES PREFIX "" OUTPUT_NAME plclink)
add_dependencies(plclink x_utw2_implib)
target_link_libraries(plclink PRIVATE ${X_UTW2_IMPLIB} user32)
# --kill-at: exported names without the @bytes of the 32-bit stdcall names.
target_link_options(plclink PRIVATE ${PLCLINK_STATIC_RUNTIME} -Wl,--kill-at)
set_property(TARGET plclink APPEND PROPERTY LINK_DEPENDS ${PLCLINK_DEF})

if(PLCLINK_ARCH STREQUAL "x86")
  # The linker's import library would carry the undecorated names, which a
  # 32-bit host calling _Get_Port@4 cannot resolve. dlltool -k maps the
  # decorated symbols to the undecorated exports.
  add_custom_command(TARGET plclink POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${PLCLINK_DEF} -k -D plclink.dll -l $<TARGET_LINKER_FILE:plclink>
    COMMENT "Host import library of plclink.dll")
endif()

# Wine runs the Windows tests, in a prefix of this build tree's own.
set(PLCLINK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${PLCLINK_WINEPREFIX})
