# `cpack -G DEB` (or plain `cpack`) in the build folder makes
# nmeawatch_<version>_<arch>.deb from what `cmake --install` installs, with
# its Depends computed by dpkg-shlibdeps from the programs' shared libraries
# (libc, libstdc++, ncursesw). Build the package from an ordinary build: a
# build with NMEAWATCH_SANITIZE=ON also depends on the sanitizer runtimes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nmeawatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the nmeawatch developers")
set(CPACK_PACKAGE_CONTACT "nmeawatch developers <nmeawatch@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "nmeawatch watches the NMEA 0183 stream of a GPS receiver on a serial port at
4800 baud, checks every sentence, shows the latest GPRMC fix on a fixed 80x25
terminal screen and appends each valid fix to FILEOUT.TXT in the current
directory. nmeasim plays a GPS receiver on a pseudo-terminal or serial line
for trying the monitor without one, and fileout2gpx turns FILEOUT.TXT into
GPX, CSV or GeoJSON.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A source package would otherwise take in build folders and the git data.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/FILEOUT\\\\.TXT$")

if(NMEAWATCH_SANITIZE)
  message(STATUS "A package made from this build needs the sanitizer runtimes (libasan, libubsan)")
endif()

include(CPack)
