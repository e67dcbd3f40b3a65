# nmeawatch_add_test(NAME SOURCES src... [LIBS lib...])
# One GoogleTest executable, registered with CTest test by test. The tests find
# the build folder and the sample captures through tests/support (compiled-in
# defaults, overridden by NMEAWATCH_BINARY_DIR and NMEAWATCH_SAMPLES_DIR).
find_package(GTest REQUIRED)
include(GoogleTest)

function(nmeawatch_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} nmeawatch_test_support GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
