# Cross build for 64-bit Windows with Debian's clang, using the headers,
# libraries and linker of Debian's mingw-w64 GCC (win32 thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VC_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VC_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${VC_MINGW_PREFIX})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L/usr/lib/gcc/${VC_MINGW_PREFIX}/12-win32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L/usr/lib/gcc/${VC_MINGW_PREFIX}/12-win32")
set(CMAKE_RC_COMPILER ${VC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The 32-bit program is built beside the 64-bit one with this toolchain.
set(VC_32BIT_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64-i686.cmake)
