# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers.
#
# The -posix compilers, whose C++ library has std::thread and std::mutex
# (the -win32 ones have not). Programs are linked statically, so that they
# need no DLL beyond the system's. pkg-config is pointed at nothing, so that
# no library of the build machine (ncursesw) is ever picked up.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NMEAWATCH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NMEAWATCH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NMEAWATCH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NMEAWATCH_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NMEAWATCH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")
