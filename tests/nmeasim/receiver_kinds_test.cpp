// Today's receivers as the simulator plays them: other talkers, several
// fixes a second, and a line at another speed than the receiver's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/speed_hunt.h"
#include "nmea_reader.h"
#include "nmeasim/generator.h"
#include "nmeasim/line_speed.h"
#include "nmeasim/options.h"

namespace {

using nmeasim::Generator;
using nmeasim::Options;
using nmeasim::ParseOptions;
using nmeasim::Scenario;
using nmeasim::UsageError;
using nmeasim::WrongSpeedUart;
using nmeasim_test::ReadNmea;

// The sentence types of each of `n` bursts, in order.
std::vector<std::vector<std::string>> Types(const Scenario& scenario, int n) {
  Generator g(scenario);
  std::vector<std::vector<std::string>> types;
  for (int i = 0; i < n; ++i) {
    const auto reading = ReadNmea(g.NextBurst());
    EXPECT_TRUE(reading.problems.empty()) << "burst " << i;
    std::vector<std::string> burst;
    for (const auto& line : reading.lines) {
      EXPECT_TRUE(line.checksumMatches) << line.body;
      burst.push_back(line.fields[0]);
    }
    types.push_back(burst);
  }
  return types;
}

TEST(Talker, WhatEachKindOfReceiverSends) {
  using Burst = std::vector<std::string>;
  const Burst gsv = {"GPGSV", "GPGSV", "GPGSV"};
  struct Case {
    const char* legend;
    std::string talker;
    Burst first, second;  // the first burst carries the satellites
  };
  const Case cases[] = {
      {"GPS alone, as always",
       "GP",
       {"GPRMC", "GPGGA", "GPGSA", "GPGSV", "GPGSV", "GPGSV"},
       {"GPRMC", "GPGGA", "GPGSA"}},
      {"several systems",
       "GN",
       {"GNRMC", "GNGGA", "GNGSA", "GPGSV", "GPGSV", "GPGSV", "GLGSV", "GLGSV", "GAGSV", "GAGSV"},
       {"GNRMC", "GNGGA", "GNGSA"}},
      {"GLONASS alone",
       "GL",
       {"GLRMC", "GLGGA", "GLGSA", "GPGSV", "GPGSV", "GPGSV"},
       {"GLRMC", "GLGGA", "GLGSA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Scenario s;
    s.startTime = 1'700'000'000;  // a multiple of the satellites' period
    s.talker = c.talker;
    const auto bursts = Types(s, 2);
    EXPECT_EQ(bursts[0], c.first);
    EXPECT_EQ(bursts[1], c.second);
  }
}

// The GSV sentences of each system count their own sentences and satellites.
TEST(Talker, EachSystemsSatellitesAreCountedOnTheirOwn) {
  Scenario s;
  s.talker = "GN";
  Generator g(s);
  const auto reading = ReadNmea(g.NextBurst());
  std::vector<std::string> heads;
  for (const auto& line : reading.lines)
    if (line.fields[0].substr(2) == "GSV")
      heads.push_back(line.fields[0] + "," + line.fields[1] + "," + line.fields[2] + "," +
                      line.fields[3]);
  const std::vector<std::string> expected = {
      "GPGSV,3,1,12", "GPGSV,3,2,12", "GPGSV,3,3,12", "GLGSV,2,1,08",
      "GLGSV,2,2,08", "GAGSV,2,1,08", "GAGSV,2,2,08",
  };
  EXPECT_EQ(heads, expected);
}

// The GPS receiver's output does not change with the new kinds: the same seed
// gives the same bytes whatever the other systems draw.
TEST(Talker, TheGpsReceiverIsTheSameAsBefore) {
  Scenario gp;
  gp.seed = 7;
  Scenario gn = gp;
  gn.talker = "GN";
  Generator a(gp), b(gn);
  for (int i = 0; i < 6; ++i) {
    std::string gpBurst = a.NextBurst();
    const auto gnLines = ReadNmea(b.NextBurst()).lines;
    const auto gpLines = ReadNmea(gpBurst).lines;
    ASSERT_GE(gnLines.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ("GP" + gnLines[k].body.substr(2), gpLines[k].body) << "burst " << i;
  }
}

TEST(FixesPerSecond, TenBurstsASecondWithHundredthsAndSatellitesOnceEveryFiveSeconds) {
  Scenario s;
  s.startTime = 1'700'000'000;  // 22:13:20 UTC, a multiple of five seconds
  s.fixesPerSecond = 10;
  Generator g(s);
  std::vector<std::string> times;
  std::vector<std::string> gsvTimes;
  for (int i = 0; i < 60; ++i) {
    const auto lines = ReadNmea(g.NextBurst()).lines;
    ASSERT_FALSE(lines.empty());
    times.push_back(lines[0].fields[1]);
    bool gsv = false;
    for (const auto& l : lines) gsv = gsv || l.fields[0] == "GPGSV";
    if (gsv) gsvTimes.push_back(times.back());
  }
  EXPECT_EQ(times[0], "221320.00");
  EXPECT_EQ(times[1], "221320.10");
  EXPECT_EQ(times[9], "221320.90");
  EXPECT_EQ(times[10], "221321.00");
  EXPECT_EQ(times[59], "221325.90");
  EXPECT_EQ(gsvTimes, (std::vector<std::string>{"221320.00", "221325.00"}));
}

TEST(ReceiverOptions, TheTalkerTheFixesAndTheSpeedAreTakenOrRefused) {
  const Options o = ParseOptions({"--talker", "gn", "--hz=5", "--baud", "115200"});
  EXPECT_EQ(o.scenario.talker, "GN");
  EXPECT_EQ(o.scenario.fixesPerSecond, 5);
  EXPECT_EQ(o.baud, 115200);
  EXPECT_TRUE(o.baudGiven);
  const Options defaults = ParseOptions({});
  EXPECT_EQ(defaults.scenario.talker, "GP");
  EXPECT_EQ(defaults.scenario.fixesPerSecond, 1);
  EXPECT_EQ(defaults.baud, 4800);
  EXPECT_FALSE(defaults.baudGiven);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--talker", "G"}, "--talker needs two letters, such as GP or GN (not P...), not \"G\""},
      {{"--talker=PG"}, "--talker needs two letters, such as GP or GN (not P...), not \"PG\""},
      {{"--talker", "G1"}, "--talker needs two letters, such as GP or GN (not P...), not \"G1\""},
      {{"--hz", "11"}, "--hz 11 is out of range (1 to 10)"},
      {{"--hz", "0"}, "--hz 0 is out of range (1 to 10)"},
      {{"--baud", "14400"},
       "--baud 14400 is not a standard rate (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
       "230400, 460800, 921600)"},
      {{"--baud", "fast"}, "--baud needs a whole number, not \"fast\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    try {
      ParseOptions(c.args);
      ADD_FAILURE() << "taken";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// A UART at the sending speed reads every byte as it was sent.
TEST(WrongSpeedUart, AtTheSameSpeedEveryByteComesThrough) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const long baud : {4800L, 115200L}) {
    WrongSpeedUart uart(baud, baud, 3);
    std::string read = uart.Pass(all.substr(0, 100));
    read += uart.Pass(all.substr(100));
    EXPECT_EQ(read, all) << baud;
  }
}

// Worked out by hand from the bits on the wire (start 0, data least
// significant first, stop 1), sampled in the middle of the reader's bits.
TEST(WrongSpeedUart, WhatAFasterOrSlowerReaderSamples) {
  struct Case {
    const char* legend;
    long send, read;
    std::string sent, read_;
  };
  const Case cases[] = {
      // Reader twice as fast: its first data bit falls in the start bit,
      // its stop bit in the sender's fourth data bit (1).
      {"0xFF read twice as fast", 4800, 9600, "\xff", "\xfe"},
      // Nine low bits of the sender: the reader's stop bit is low, a framing
      // error, read as NUL; the line must go high again before another.
      {"0x00 read twice as fast", 4800, 9600, std::string(1, '\0'), std::string(1, '\0')},
      // Reader half as fast: the middle of its start bit falls on the
      // sender's first data bit (1), so no character starts there; the next
      // falling edge is the sender's fifth data bit, and from there its
      // samples find a 0, then the stop bit and the idle line: 0xFE.
      {"0x0F and idle read half as fast", 9600, 4800, "\x0f", "\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    WrongSpeedUart uart(c.send, c.read, 0);
    std::string read = uart.Pass(c.sent);
    uart.Idle();
    read += uart.Pass("");
    EXPECT_EQ(read, c.read_);
  }
}

// What the monitor's hunt makes of the simulator's receiver at 9600 baud,
// read at each speed it tries: sentences at 9600 only.
TEST(WrongSpeedUart, OnlyTheReceiversOwnSpeedGivesSentences) {
  Scenario s;
  s.seed = 11;
  for (const long read : app::kHuntOrder) {
    SCOPED_TRACE(read);
    Generator g(s);
    WrongSpeedUart uart(9600, read, 5);
    app::SpeedHunt hunt;
    bool settled = false;
    for (int second = 0; second < 10 && !settled; ++second) {
      std::size_t used = 0;
      settled = hunt.Receive(uart.Pass(g.NextBurst()), used) == app::SpeedHunt::Turn::kSettled;
      uart.Idle();
    }
    EXPECT_EQ(settled, read == 9600);
  }
}

}  // namespace
