# Cross-build for Windows i686 with clang + lld (MinGW mode), PDB symbols.
set(MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-clang-mingw-common.cmake)
