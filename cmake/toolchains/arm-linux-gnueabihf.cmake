# Cross-building for 32-bit ARM Linux with hardware floating point (Debian
# armhf: ARMv7 and later, such as a Raspberry Pi 2, 3 or 4 with a 32-bit
# system) with Debian's g++-arm-linux-gnueabihf; run under qemu-arm. See
# linux-cross.cmake. The program's 64-bit file offsets and times on 32-bit
# targets are set by the project itself (CMakeLists.txt), for every 32-bit
# build, native ones included.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(NMEAWATCH_TRIPLET arm-linux-gnueabihf)
set(NMEAWATCH_QEMU qemu-arm)
# The architecture of its Debian package.
set(NMEAWATCH_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
