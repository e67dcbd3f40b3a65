# Run by CPack on the Debian package's staging tree, after the install and before
# the archive is made: what dh_strip and dh_fixperms do for a package built
# the Debian way.
#
# CPack sets CPACK_TEMPORARY_DIRECTORY (the staging tree),
# CPACK_PACKAGING_INSTALL_PREFIX and CPACK_NMEAWATCH_STRIP (the build's strip).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/bin")
  message(FATAL_ERROR "no ${root}/bin in the staging tree")
endif()

# The programs without their symbols, and without the .comment and .note
# sections, which only name the compiler.
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_NMEAWATCH_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_NMEAWATCH_STRIP} ${program} failed")
  endif()
endforeach()

# Folders are created under the umask of whoever packages; dpkg wants 0755.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
