# Cross-build for Windows x86_64 with clang + lld (MinGW mode), PDB symbols.
set(MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-clang-mingw-common.cmake)
