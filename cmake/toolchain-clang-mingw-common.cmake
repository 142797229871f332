# Cross-build for Windows with clang and lld in MinGW mode, against the
# MinGW-w64 headers and libraries: the same binaries as the GCC trees, but
# with CodeView symbols in a PDB beside each one, for Visual Studio and
# WinDbg. MINGW_ARCH is set by the including toolchain file. The PDB, DWARF
# and reproducibility settings live in cmake/pdb.cmake (PLCLINK_PDB).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_ARCH})
set(MINGW_PREFIX ${MINGW_ARCH}-w64-mingw32)
set(PLCLINK_PDB ON)

# GCC's runtime libraries (libgcc, libstdc++ with POSIX threads, as the GCC
# trees use) and the C++ headers that belong to them.
file(GLOB MINGW_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${MINGW_PREFIX}/*-posix)
list(SORT MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET MINGW_GCC_DIRS 0 MINGW_GCC_DIR)
if(NOT EXISTS ${MINGW_GCC_DIR}/libstdc++.a)
  message(FATAL_ERROR "no MinGW-w64 GCC (posix threads) for ${MINGW_PREFIX} under /usr/lib/gcc")
endif()

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${MINGW_PREFIX}-objdump)
set(CMAKE_OBJCOPY llvm-objcopy)

set(CMAKE_C_FLAGS_INIT "-gcodeview")
set(CMAKE_CXX_FLAGS_INIT "-gcodeview -isystem ${MINGW_GCC_DIR}/include/c++ -isystem ${MINGW_GCC_DIR}/include/c++/${MINGW_PREFIX} -isystem ${MINGW_GCC_DIR}/include/c++/backward")
# lld resolves archives in any order, so winpthread (needed by this
# libstdc++) may come first.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${MINGW_GCC_DIR} -lpthread -Wno-unused-command-line-argument")
endforeach()

# clang records its command line in the CodeView records; the launcher
# makes the checkout's paths on it relative, so no build folder is recorded.
set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/../scripts/kit-cc.sh)
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/../scripts/kit-cc.sh)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
