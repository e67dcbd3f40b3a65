# The warnings every target of the project is built with: the INTERFACE
# library nmeawatch_warnings, linked by each target that compiles code
# (nmeawatch_use_warnings below, called once every target is defined). With
# NMEAWATCH_WARNINGS_AS_ERRORS=ON (the CI preset, and scripts/test when CI
# is set) a warning fails the build.
option(NMEAWATCH_WARNINGS_AS_ERRORS "Fail the build on any compiler warning" OFF)

add_library(nmeawatch_warnings INTERFACE)
target_compile_options(nmeawatch_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  $<$<BOOL:${NMEAWATCH_WARNINGS_AS_ERRORS}>:-Werror>)

# nmeawatch_use_warnings(DIR): links nmeawatch_warnings to every target that
# compiles code in DIR and the folders below it.
function(nmeawatch_use_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE nmeawatch_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    nmeawatch_use_warnings(${subdir})
  endforeach()
endfunction()
