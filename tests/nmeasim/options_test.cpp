#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nmeasim/options.h"

namespace {

using nmeasim::Options;
using nmeasim::ParseOptions;
using nmeasim::UsageError;

using Args = std::vector<std::string>;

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
  EXPECT_FALSE(o.startFromClock);
  EXPECT_EQ(o.scenario.startTime, 1715938200);
  EXPECT_EQ(o.rate, 2.0);
  EXPECT_EQ(o.scenario.badChecksumPercent, 10.0);
  EXPECT_EQ(o.scenario.noisePercent, 3.0);
  EXPECT_EQ(o.scenario.noFixEvery, 60);
  EXPECT_EQ(o.scenario.noFixLength, 10);
  EXPECT_EQ(o.scenario.seed, 77u);
  EXPECT_TRUE(o.seedGiven);
  EXPECT_EQ(o.count, 5);
  EXPECT_EQ(o.device.value_or(""), "/dev/ttyUSB0");
}

TEST(Options, RunTakesEverythingAfterTheProgram) {
  const Options o = ParseOptions({"--fast", "--run", "build/nmeawatch", "--speed", "x"});
  EXPECT_EQ(o.rate, 0.0);
  EXPECT_EQ(o.run, (Args{"build/nmeawatch", "--speed", "x"}));
  EXPECT_EQ(o.scenario.speedKnots, 5.0) << "options after the program are the program's";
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    try {
      ParseOptions(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

TEST(Options, StartTimesConvertToUtcSeconds) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  for (const Case& c : {Case{"1970-01-01T00:00:00", 0}, Case{"2000-02-29 12:00:00", 951825600},
                        Case{"2024-12-31T23:59:59Z", 1735689599}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nmeasim::ParseStartTime(c.text), c.seconds);
  }
}

}  // namespace
