# Cross build for 64-bit Windows with Debian's mingw-w64 GCC.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VC_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-gcc.cmake)

# The 32-bit program is built beside the 64-bit one with this toolchain.
set(VC_32BIT_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
