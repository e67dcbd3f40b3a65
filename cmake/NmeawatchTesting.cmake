# nmeawatch_add_test(NAME SOURCES src... [LIBS lib...] LABELS label...
#                    [RESOURCE_LOCK name])
# One GoogleTest executable, registered with CTest test by test, each test
# with the given CTest labels (`ctest -L unit` runs those labelled unit). Tests
# that share something only one of them may use at a time (a folder, a
# device link) name it as their RESOURCE_LOCK: ctest then runs them one at a
# time whatever its -j, and others beside them. The
# tests find the build folder and the sample captures through tests/support
# (compiled-in defaults, overridden by NMEAWATCH_BINARY_DIR and
# NMEAWATCH_SAMPLES_DIR).
#
# The labels: unit (the logic and the platform pieces, in-process), e2e (the
# real program on a terminal, and its harness), faults (the program against
# hostile input, failing devices, signals), nmeasim and fileout2gpx (each
# companion program's own suite: its logic and the program run), install,
# bench and format; fuzz for the fuzz targets' build and short runs, which
# the test preset leaves out (CMakePresets.json: the presets ci and
# fuzz-smoke run them); windows for the Windows program's end-to-end tests,
# which run from scripts/windows --test. One label a test: more are not
# carried through the test discovery.
find_package(GTest REQUIRED)
include(GoogleTest)

function(nmeawatch_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    message(AUTHOR_WARNING "nmeawatch_add_test(${name}): no LABELS; `ctest -L` will not find its tests")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} nmeawatch_test_support GTest::gtest GTest::gtest_main)
  set(properties LABELS "${ARG_LABELS}")
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
