# Debian's clang, using the headers, libraries and linker of Debian's
# mingw-w64 GCC (win32 thread model), for the target that the including
# toolchain file names in VC_MINGW_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VC_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${VC_MINGW_PREFIX})
# libgcc and libstdc++ are in the GCC's own library folder, whose name holds
# its version (12-win32 on Debian 12, 14-win32 on Debian 13): ask the GCC.
execute_process(COMMAND ${VC_MINGW_PREFIX}-gcc-win32 -print-libgcc-file-name
  OUTPUT_VARIABLE vc_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vc_libgcc_status)
if(NOT vc_libgcc_status EQUAL 0 OR NOT IS_ABSOLUTE "${vc_libgcc}")
  message(FATAL_ERROR "${VC_MINGW_PREFIX}-gcc-win32 -print-libgcc-file-name failed: the clang build "
    "uses the libraries of Debian's mingw-w64 GCC (win32 thread model)")
endif()
get_filename_component(vc_gcc_libdir "${vc_libgcc}" DIRECTORY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${vc_gcc_libdir}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${vc_gcc_libdir}")
set(CMAKE_RC_COMPILER ${VC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
