# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (posix thread model, for std::thread).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KIVO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)

# No Wine for 32-bit programs on this kind of machine: the 32-bit build is compiled, not run.
