# nmeawatch_add_test(NAME SOURCES src... [LIBS lib...] LABELS label...
#                    [RESOURCE_LOCK name])
# One GoogleTest executable, registered with CTest test by test (in a cross
# build as one test, see below), each test with the given CTest labels
# (`ctest -L unit` runs those labelled unit). Tests that share something
# only one of them may use at a time (a folder, a device link) name it as
# their RESOURCE_LOCK: ctest then runs them one at a time whatever its -j,
# and others beside them. The tests find the build folder and the sample
# captures through tests/support (compiled-in defaults, overridden by
# NMEAWATCH_BINARY_DIR and NMEAWATCH_SAMPLES_DIR).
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
if(CMAKE_CROSSCOMPILING)
  # For another Linux (arm64, armhf) GoogleTest is built here from the
  # sources of Debian's googletest package, with the project's own flags
  # (64-bit file offsets and times on 32-bit targets): find_package(GTest)
  # would find the build machine's copy, and a target's libgtest-dev is
  # built for its distribution's defaults. The tests run under
  # CMAKE_CROSSCOMPILING_EMULATOR.
  set(NMEAWATCH_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${NMEAWATCH_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own code is not held to the project's warnings. Its
  # CMakeLists makes the targets GTest::gtest and GTest::gtest_main too.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
else()
  find_package(GTest REQUIRED)
endif()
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
  if(CMAKE_CROSSCOMPILING)
    # Under the emulator, one CTest test runs the whole program: starting
    # the emulator for each test would cost more than the tests themselves.
    # A failure names its GoogleTest test in the output.
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  endif()
endfunction()
