# What `cmake --install` puts where, below CMAKE_INSTALL_PREFIX (and DESTDIR):
#   bin/                  nmeawatch, nmeasim, fileout2gpx
#   share/man/man1/       their manual pages
#   share/doc/nmeawatch/  README.md and LICENSE
# The programs' own install(TARGETS) rules live beside their targets; the
# manual pages get the project version when they are configured.
include(GNUInstallDirs)

# The manual pages that go with each program; a page is installed when its
# program is built.
set(NMEAWATCH_MAN_PAGES "")
foreach(program IN ITEMS nmeawatch nmeasim fileout2gpx)
  if(TARGET ${program})
    configure_file(${PROJECT_SOURCE_DIR}/man/${program}.1.in
                   ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
    list(APPEND NMEAWATCH_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${program}.1)
  endif()
endforeach()

install(FILES ${NMEAWATCH_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
