# What `cmake --install` puts where, below CMAKE_INSTALL_PREFIX (and DESTDIR):
#   bin/                  nmeawatch, nmeasim, fileout2gpx
#   share/man/man1/       their manual pages, compressed as Debian keeps them
#   share/doc/nmeawatch/  README.md (packaging/README.installed.md, written for
#                         the installed programs) and LICENSE
# The programs' own install(TARGETS) rules live beside their targets. The
# manual pages get the project version when they are configured into
# <build>/man/, and are compressed there by the build.
include(GNUInstallDirs)
find_program(NMEAWATCH_GZIP gzip REQUIRED)

# A page is installed when its program is built.
set(man_dir ${PROJECT_BINARY_DIR}/man)
set(NMEAWATCH_MAN_PAGES "")
foreach(program IN ITEMS nmeawatch nmeasim fileout2gpx)
  if(TARGET ${program})
    configure_file(${PROJECT_SOURCE_DIR}/man/${program}.1.in ${man_dir}/${program}.1 @ONLY)
    # -n leaves the name and time out of the header, so the same page
    # compresses to the same bytes.
    add_custom_command(
      OUTPUT ${man_dir}/${program}.1.gz
      COMMAND ${NMEAWATCH_GZIP} -9 -n -k -f ${program}.1
      WORKING_DIRECTORY ${man_dir}
      DEPENDS ${man_dir}/${program}.1
      COMMENT "Compressing the manual page ${program}.1")
    list(APPEND NMEAWATCH_MAN_PAGES ${man_dir}/${program}.1.gz)
  endif()
endforeach()
add_custom_target(nmeawatch_man_pages ALL DEPENDS ${NMEAWATCH_MAN_PAGES})

install(FILES ${NMEAWATCH_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The project's README.md is about the source tree (scripts/, build/): the
# installed one tells how to run the installed programs.
install(FILES packaging/README.installed.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
# The Debian package carries the licence in its copyright file instead
# (cmake/Packaging.cmake).
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
