/*
 * Checks how a command line becomes an Options value, and which command lines are refused. Each
 * test passes a list of words to ParseOptions, without a program name in front, and compares the
 * fields of the result or catches the UsageError and looks for a telling fragment in its text.
 * Most of the rules are kept in tables of cases, where a legend or the first word names the row
 * that failed. The accepted and refused values together pin the limits, so a changed range or
 * default has to be changed here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nmeasim/options.h"

namespace {

using nmeasim::Options;
using nmeasim::ParseOptions;
using nmeasim::UsageError;

using Args = std::vector<std::string>;

// The start position is compared within 0.01 degrees, so it may be refined slightly; speed and
// rate must match exactly.
TEST(Options, DefaultsArePlausible) {
  const Options o = ParseOptions({});
  EXPECT_NEAR(o.scenario.start.latitude, 44.49, 0.01);
  EXPECT_NEAR(o.scenario.start.longitude, 11.34, 0.01);
  EXPECT_EQ(o.scenario.speedKnots, 5.0);
  EXPECT_TRUE(o.startFromClock);
  EXPECT_EQ(o.rate, 1.0);
  EXPECT_FALSE(o.device);
  EXPECT_FALSE(o.replay);
  EXPECT_TRUE(o.run.empty());
}

// A value may be the next word or follow "=" in the same word. The latitude shows that a next word
// beginning with "-" is still taken as the value.
TEST(Options, ValuesAreTakenInBothSpellings) {
  const Options o = ParseOptions({"--lat",
                                  "-33.5",
                                  "--lon=151.25",
                                  "--speed",
                                  "12.5",
                                  "--course=270",
                                  "--start",
                                  "2024-05-17T09:30:00Z",
                                  "--rate",
                                  "2",
                                  "--bad-checksum",
                                  "10",
                                  "--noise=3",
                                  "--no-fix",
                                  "60:10",
                                  "--seed",
                                  "77",
                                  "--count",
                                  "5",
                                  "--device",
                                  "/dev/ttyUSB0"});
  EXPECT_EQ(o.scenario.start.latitude, -33.5);
  EXPECT_EQ(o.scenario.start.longitude, 151.25);
  EXPECT_EQ(o.scenario.speedKnots, 12.5);
  EXPECT_EQ(o.scenario.course, 270.0);
  // Giving --start switches off the start from the clock.
  EXPECT_FALSE(o.startFromClock);
  // 2024-05-17 is day 19860 after 1970-01-01, and 19860 * 86400 + 34200 seconds for 09:30 makes
  // 1715938200.
  EXPECT_EQ(o.scenario.startTime, 1715938200);
  EXPECT_EQ(o.rate, 2.0);
  EXPECT_EQ(o.scenario.badChecksumPercent, 10.0);
  EXPECT_EQ(o.scenario.noisePercent, 3.0);
  // "60:10" is cut at the colon into the period and the length of the gap within it.
  EXPECT_EQ(o.scenario.noFixEvery, 60);
  EXPECT_EQ(o.scenario.noFixLength, 10);
  EXPECT_EQ(o.scenario.seed, 77u);
  EXPECT_TRUE(o.seedGiven);
  EXPECT_EQ(o.count, 5);
  // With value_or a missing device fails the comparison instead of reading an empty optional.
  EXPECT_EQ(o.device.value_or(""), "/dev/ttyUSB0");
}

TEST(Options, RunTakesEverythingAfterTheProgram) {
  const Options o = ParseOptions({"--fast", "--run", "build/nmeawatch", "--speed", "x"});
  // --fast is stored as rate 0, the same value that "--rate 0" gives.
  EXPECT_EQ(o.rate, 0.0);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(o.run, (Args{"build/nmeawatch", "--speed", "x"}));
  EXPECT_EQ(o.scenario.speedKnots, 5.0) << "options after the program are the program's";
}

TEST(Options, ReplugAndHowLongThePortStaysAway) {
  EXPECT_EQ(ParseOptions({}).replug, 0.0) << "the port stays by default";
  const Options o = ParseOptions({"--replug", "2.5", "--unplugged=0.5"});
  EXPECT_EQ(o.replug, 2.5);
  EXPECT_EQ(o.unplugged, 0.5);
  // Without --unplugged the port stays away for 1.0, which is shorter than the period of 3 as the
  // rules demand.
  EXPECT_EQ(ParseOptions({"--replug", "3"}).unplugged, 1.0);
}

TEST(Options, ReplayAndLoop) {
  const Options o = ParseOptions({"--replay", "capture.nmea", "--loop"});
  EXPECT_EQ(o.replay.value_or(""), "capture.nmea");
  EXPECT_TRUE(o.loop);
}

TEST(Options, BadCommandLinesAreRefusedWithAReason) {
  struct Case {
    const char* legend;
    Args args;
    const char* mentions;
  };
  // Several rows sit just past a limit: 101 percent, rate 0.0009 where 0.001 is the slowest, an
  // absence of 2 in a period of 2. 2023 is no leap year, so its 29 February is refused. 1e-400 is
  // too small for a double and would turn into 0, which is a valid rate with another meaning.
  // "--r" fits --rate, --run, --replay and --replug alike, and in "-fq" the message must name the
  // letter that is unknown, not the bundle.
  const Case cases[] = {
      {"unknown option", {"--colour"}, "--colour"},
      {"a bare word", {"nmea"}, "nmea"},
      {"missing value", {"--speed"}, "--speed"},
      {"not a number", {"--speed", "fast"}, "fast"},
      {"trailing junk", {"--lat", "44.5N"}, "44.5N"},
      {"latitude past the pole", {"--lat", "91"}, "--lat"},
      {"longitude out of range", {"--lon", "-181"}, "--lon"},
      {"negative speed", {"--speed", "-1"}, "--speed"},
      {"negative rate", {"--rate", "-2"}, "--rate"},
      {"percent over 100", {"--bad-checksum", "101"}, "--bad-checksum"},
      {"no-fix without colon", {"--no-fix", "30"}, "EVERY:LENGTH"},
      {"no-fix longer than its period", {"--no-fix", "3:5"}, "3:5"},
      {"no-fix zero period", {"--no-fix", "0:0"}, "--no-fix"},
      {"start not a time", {"--start", "yesterday"}, "yesterday"},
      {"start a day that does not exist", {"--start", "2023-02-29T00:00:00"}, "2023-02-29"},
      {"start hour 24", {"--start", "2024-01-01T24:00:00"}, "24:00"},
      {"count zero", {"--count", "0"}, "--count"},
      {"count not whole", {"--count", "2.5"}, "2.5"},
      {"flag with a value", {"--loop=yes", "--replay", "f"}, "--loop"},
      {"loop without replay", {"--loop"}, "--replay"},
      {"run without a program", {"--run"}, "program"},
      {"run onto standard output", {"--device", "-", "--run", "x"}, "--run"},
      {"empty device", {"--device", ""}, "--device"},
      {"rate so slow its periods overflow", {"--rate", "1e-300"}, "0.001"},
      {"rate below the slowest", {"--rate", "0.0009"}, "--rate"},
      {"rate that underflows to zero", {"--rate", "1e-400"}, "1e-400"},
      {"crlf without replay", {"--crlf"}, "--replay"},
      {"unknown short option", {"-x"}, "-x"},
      {"unknown short option in a bundle", {"-fq"}, "-q"},
      {"short option missing its value", {"-c"}, "-c"},
      {"ambiguous abbreviation", {"--r", "1"}, "--r"},
      {"a word after the end of the options", {"--fast", "--", "x"}, "\"x\""},
      {"run with only the end of the options", {"--run", "--"}, "program"},
      {"replug faster than the shortest period", {"--replug", "0.4"}, "--replug"},
      {"replug of a device it cannot unplug",
       {"--replug", "5", "--device", "/dev/ttyS0"},
       "--device"},
      {"unplugged without replug", {"--unplugged", "2"}, "--replug"},
      {"unplugged as long as the period", {"--replug", "2", "--unplugged", "2"}, "shorter"},
      {"unplugged too briefly", {"--replug", "2", "--unplugged", "0.05"}, "--unplugged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    try {
      ParseOptions(c.args);
      // Not fatal, so the remaining rows still run. An exception of another type is not caught
      // here and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

TEST(Options, FollowTheUsualConventions) {
  struct Case {
    const char* legend;
    Args args;
    double rate;
    std::int64_t count;
    Args run;
  };
  // In "-fc 30" the f sets rate 0 and the c takes the next word. "--ra" is long enough to mean
  // --rate alone. After --run its "--" is dropped and "-c 9" goes to the program, so count keeps
  // its default of 0, a value that --count itself refuses.
  const Case cases[] = {
      {"bundled short options, the last with its value next", {"-fc", "30"}, 0, 30, {}},
      {"a short option's value attached", {"-c30"}, 1, 30, {}},
      {"a long option shortened", {"--coun", "4", "--ra=2"}, 2, 4, {}},
      {"options after the end of the options are words", {"-c", "2", "--"}, 1, 2, {}},
      {"run after its own end of the options",
       {"--run", "--", "prog", "-c", "9"},
       1,
       0,
       {"prog", "-c", "9"}},
      {"a negative-looking value is a value", {"--count", "3", "--lat", "-10"}, 1, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const Options o = ParseOptions(c.args);
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.count, c.count);
    EXPECT_EQ(o.run, c.run);
  }
  // Help and version come back as plain flags, so acting on them is left to the caller.
  EXPECT_TRUE(ParseOptions({"-h"}).help);
  EXPECT_TRUE(ParseOptions({"-V"}).version);
  // In "-lr" the l is a flag and the r takes the file name. Both --loop and --crlf are refused
  // without a replay, so the file has to be given here.
  const Options o = ParseOptions({"-lr", "f.nmea", "-d", "/dev/ttyS0", "--crlf"});
  EXPECT_TRUE(o.loop);
  EXPECT_TRUE(o.crlf);
  EXPECT_EQ(o.replay.value_or(""), "f.nmea");
  EXPECT_EQ(o.device.value_or(""), "/dev/ttyS0");
}

// The limits in a message must be plain decimals: 1000000000, not 1e+09. Latitude ends at 89
// degrees, so even the pole itself, -90, is refused.
TEST(Options, RangesAreWrittenAsPeopleWriteNumbers) {
  struct Case {
    Args args;
    const char* range;
  };
  // Case is spelled out in each element because a range-for over a braced list has to deduce one
  // element type.
  for (const Case& c :
       {Case{{"--rate", "2000"}, "(0 to 1000)"}, Case{{"--speed", "1000"}, "(0 to 999.9)"},
        Case{{"--lat", "-90"}, "(-89 to 89)"}, Case{{"--count", "0"}, "(1 to 1000000000)"}}) {
    SCOPED_TRACE(c.args[0]);
    try {
      ParseOptions(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.range), std::string::npos) << e.what();
    }
  }
}

// Both ends of the range are included. 0 lies below the slowest rate but is accepted as a value of
// its own.
TEST(Options, TheSlowestAndFastestRatesAreTaken) {
  EXPECT_EQ(ParseOptions({"--rate", "0.001"}).rate, 0.001);
  EXPECT_EQ(ParseOptions({"--rate", "1000"}).rate, 1000.0);
  EXPECT_EQ(ParseOptions({"--rate", "0"}).rate, 0.0);
}

TEST(Options, StartTimesConvertToUtcSeconds) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // The date and time may be joined by "T" or a space, and a missing "Z" still means UTC. 29
  // February 2000 exists because 2000 is divisible by 400; it is day 11016, and 11016 * 86400 +
  // 43200 gives 951825600.
  for (const Case& c : {Case{"1970-01-01T00:00:00", 0}, Case{"2000-02-29 12:00:00", 951825600},
                        Case{"2024-12-31T23:59:59Z", 1735689599}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nmeasim::ParseStartTime(c.text), c.seconds);
  }
}

}  // namespace
