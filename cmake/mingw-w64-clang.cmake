# Debian's clang, using the headers, libraries and linker of Debian's
# mingw-w64 GCC (win32 thread model), for the target that the including
# toolchain file names in VC_MINGW_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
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
