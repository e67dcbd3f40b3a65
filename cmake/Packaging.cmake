# `cpack -G DEB` (or plain `cpack`) in the build folder makes
# nmeawatch_<version>-<revision>_<arch>.deb from what `cmake --install`
# installs, with its Depends computed by dpkg-shlibdeps from the programs'
# shared libraries (libc, libstdc++, tinfo). Build the package from an
# ordinary build: a build with NMEAWATCH_SANITIZE=ON also depends on the
# sanitizer runtimes.
#
# On top of the install tree the package holds what Debian asks of every
# package, from packaging/debian/: the machine-readable copyright file (made
# from LICENSE, which it replaces in the package), changelog.Debian.gz,
# whose top entry gives the Debian revision, and lintian's overrides. They
# are installed as the component "debian", which only the package takes;
# LICENSE is the component "license", which only a plain `cmake --install`
# takes.
set(NMEAWATCH_DEB_MAINTAINER "nmeawatch developers <nmeawatch-devel@example.org>"
    CACHE STRING "Maintainer field of the Debian package: whoever publishes a package sets their own address")
set(deb_source ${PROJECT_SOURCE_DIR}/packaging/debian)
set(deb_dir ${PROJECT_BINARY_DIR}/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${deb_source}/changelog ${deb_source}/copyright.in ${PROJECT_SOURCE_DIR}/LICENSE)

# The top entry reads "nmeawatch (<version>-<revision>) <distribution>; ...".
file(STRINGS ${deb_source}/changelog deb_top_entry LIMIT_COUNT 1)
if(NOT deb_top_entry MATCHES "^nmeawatch \\(([^()]+)-([^()-]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not start with \"nmeawatch (<version>-<revision>) \": ${deb_top_entry}")
endif()
set(NMEAWATCH_DEB_REVISION ${CMAKE_MATCH_2})
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/debian/changelog's top entry is for version ${CMAKE_MATCH_1}, the project is "
                  "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}-1 before making a package")
endif()
configure_file(${deb_source}/changelog ${deb_dir}/changelog.Debian COPYONLY)
# Maximum compression, and -n leaves the name and time out of the header
# (lintian asks for both).
add_custom_command(
  OUTPUT ${deb_dir}/changelog.Debian.gz
  COMMAND ${NMEAWATCH_GZIP} -9 -n -k -f changelog.Debian
  WORKING_DIRECTORY ${deb_dir}
  DEPENDS ${deb_dir}/changelog.Debian
  COMMENT "Compressing the Debian changelog")
add_custom_target(nmeawatch_deb_changelog ALL DEPENDS ${deb_dir}/changelog.Debian.gz)

# The copyright file in the format of
# https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/: the
# holder and the licence text come from LICENSE, the MIT licence that Debian
# calls Expat.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n+Copyright \\(c\\) ([^\n]+)\n+(Permission .*)$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one \"Copyright (c) ...\" line; update packaging/debian/copyright.in")
endif()
set(NMEAWATCH_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" license_text)
# In a field's continuation lines every line starts with a blank and an empty
# line is written " .".
string(REGEX REPLACE "\n\n+" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
set(NMEAWATCH_LICENSE_TEXT "${license_text}")
configure_file(${deb_source}/copyright.in ${deb_dir}/copyright @ONLY)

install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# The lintian tags the package keeps, each with the reason above it.
install(FILES ${deb_source}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME nmeawatch
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nmeawatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the nmeawatch developers")
set(CPACK_PACKAGE_CONTACT "${NMEAWATCH_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "nmeawatch watches the NMEA 0183 stream of a GPS receiver on a serial port at
4800 baud, checks every sentence, shows the latest GPRMC fix on a fixed 80x25
terminal screen and appends each valid fix to FILEOUT.TXT in the current
directory. nmeasim plays a GPS receiver on a pseudo-terminal or serial line
for trying the monitor without one, and fileout2gpx turns FILEOUT.TXT into
GPX, CSV or GeoJSON.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/packaging/README.installed.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# packaging/debian/stage.cmake strips the programs (as dh_strip does) and
# sets the folders' modes in the staging tree.
set(CPACK_STRIP_FILES OFF)
set(CPACK_NMEAWATCH_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${deb_source}/stage.cmake)
# The programs and the files without a component of their own, then the
# Debian files.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

# The package's architecture: the build machine's, or for a cross build the
# target's, which its toolchain file names (cmake/toolchains/).
if(NOT NMEAWATCH_DEB_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE NMEAWATCH_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NMEAWATCH_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${NMEAWATCH_DEB_ARCHITECTURE})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NMEAWATCH_DEB_REVISION})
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
