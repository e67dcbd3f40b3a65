# What the toolchain files of the Linux cross builds share (included by
# aarch64-linux-gnu.cmake and arm-linux-gnueabihf.cmake, which set
# NMEAWATCH_TRIPLET, CMAKE_SYSTEM_PROCESSOR and NMEAWATCH_QEMU first).
#
# Debian's cross compilers (g++-<triplet>) build against the target's
# libraries installed the multiarch way: libncurses-dev:arm64 puts tinfo's
# headers in /usr/include and its library in /usr/lib/<triplet>, beside the
# build machine's own. There is no sysroot to root the searches in, so
# CMake's find_* look in the usual prefixes, under the target's library
# folder (CMAKE_LIBRARY_ARCHITECTURE), and pkg-config reads the target's .pc
# files alone. Programs and tests run under Debian's qemu-user (no binfmt
# needed): ctest and the tests' discovery go through
# CMAKE_CROSSCOMPILING_EMULATOR, and the target's dynamic loader and
# libraries are found where multiarch puts them (/lib/ld-linux-*.so.*,
# /usr/lib/<triplet>), as on the board.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${NMEAWATCH_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NMEAWATCH_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NMEAWATCH_TRIPLET})
set(CMAKE_STRIP ${NMEAWATCH_TRIPLET}-strip CACHE FILEPATH "The target's strip")
set(CMAKE_CROSSCOMPILING_EMULATOR ${NMEAWATCH_QEMU})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${NMEAWATCH_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
