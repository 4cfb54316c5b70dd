# Cross-compiling for 64-bit Windows with Debian's mingw-w64, posix thread model (std::thread
# and std::mutex need it; winpthreads is linked statically).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FENDRILO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FENDRILO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENDRILO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${FENDRILO_MINGW}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Libraries and headers come from the mingw sysroot only: /usr/include would bring in glibc.
set(CMAKE_FIND_ROOT_PATH /usr/${FENDRILO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
