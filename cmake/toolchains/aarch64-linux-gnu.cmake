# Cross-building for 64-bit ARM Linux (Debian arm64: Raspberry Pi 3, 4, 5 and
# Zero 2 W with a 64-bit system) with Debian's g++-aarch64-linux-gnu; run
# under qemu-aarch64. See linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NMEAWATCH_TRIPLET aarch64-linux-gnu)
set(NMEAWATCH_QEMU qemu-aarch64)
# The architecture of its Debian package.
set(NMEAWATCH_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
