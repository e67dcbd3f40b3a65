// The generated stream, made in-process with a fixed clock and seed and read
// back with the tests' own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "nmea_reader.h"
#include "nmeasim/generator.h"
#include "nmeasim/options.h"

namespace {

using nmeasim::Generator;
using nmeasim::Scenario;
using nmeasim_test::Line;
using nmeasim_test::ReadNmea;

// The bursts of n seconds, each read on its own.
std::vector<std::vector<Line>> Bursts(const Scenario& scenario, int n) {
  // One generator makes all n bursts, because position and clock carry over from each burst to the
  // next.
  Generator g(scenario);
  std::vector<std::vector<Line>> bursts;
  for (int i = 0; i < n; ++i) {
    const std::string bytes = g.NextBurst();
    // Reading burst by burst demands that every burst ends with a complete line, which a reading
    // of the joined stream would not show. The message's front() is evaluated only when the check
    // fails, so it is not called on an empty list.
    const auto reading = ReadNmea(bytes);
    EXPECT_TRUE(reading.problems.empty()) << "second " << i << ": " << reading.problems.front();
    EXPECT_TRUE(reading.trailing.empty()) << "second " << i << " ends in " << reading.trailing;
    bursts.push_back(reading.lines);
  }
  return bursts;
}

// Returns the first sentence of that type, as a pointer into the burst: it is good only while the
// vector lives unchanged.
const Line* Find(const std::vector<Line>& burst, const std::string& type) {
  for (const Line& l : burst)
    if (l.fields[0] == type) return &l;
  // Null means the burst has no such sentence, so callers assert on the result before they use it.
  return nullptr;
}

// UTC seconds in a strftime format.
std::string Utc(std::int64_t utc, const char* format) {
  std::time_t t = utc;
  std::tm parts{};
  gmtime_r(&t, &parts);
  // Ample for the formats used here: "093000.00" needs nine characters and the closing zero.
  // strftime leaves the text undefined when it does not fit, so a longer format needs a larger
  // array.
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}
// "hhmmss.ss" and "ddmmyy" of UTC seconds, written here with strftime.
std::string ExpectedTime(std::int64_t utc) {
  // The ".00" is literal text, since the simulated clock moves in whole seconds: 34200 gives
  // "093000.00".
  return Utc(utc, "%H%M%S.00");
}
// Day first and a two-digit year, so 17 May 2024 is "170524".
std::string ExpectedDate(std::int64_t utc) {
  return Utc(utc, "%d%m%y");
}

// One voyage: position in signed decimal degrees (south and west negative), speed in knots, course
// in degrees, and a start time in the form ParseStartTime reads.
struct TrackCase {
  const char* legend;
  double lat, lon, speed, course;
  const char* start;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrackCase; without it a failure would print the struct's raw bytes.
void PrintTo(const TrackCase& c, std::ostream* os) {
  *os << c.legend;
}

// Holds no state; it only ties the parameter type to the tests below.
class TrackTest : public testing::TestWithParam<TrackCase> {};

// The crossings start close enough to happen within the first few seconds. 0.0005 degrees south of
// the equator is about 56 m, which 20 knots (10.3 m/s) covers in six seconds. The last track
// reaches midnight, and a new year, at burst 30.
const TrackCase kTracks[] = {
    {"default, near Bologna", 44.4949, 11.3426, 5.0, 45.0, "2024-05-17T09:30:00"},
    {"southern and western hemispheres", -34.6037, -58.3816, 12.0, 200.0, "2023-01-02T12:00:00"},
    {"crossing the equator northwards", -0.0005, 30.0, 20.0, 0.0, "2022-06-30T06:00:00"},
    {"crossing the antimeridian eastwards", -16.5, 179.9990, 60.0, 90.0, "2021-03-04T00:00:00"},
    {"crossing the Greenwich meridian westwards", 51.4779, 0.0008, 30.0, 270.0,
     "2020-02-29T10:00:00"},
    {"standing still", 45.0, 7.0, 0.0, 10.0, "2024-07-01T08:00:00"},
    {"fast, at year end and midnight", 60.0, 25.0, 400.0, 135.0, "2024-12-31T23:59:30"},
};

// Tests are named by index because googletest allows only letters, digits and underscores in a
// name, and the legends have spaces and commas. Inserting a track in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Tracks, TrackTest, testing::ValuesIn(kTracks),
                         [](const auto& info) { return std::to_string(info.index); });

// The bursts are joined before reading, so the seams between them are checked as well. No fault is
// asked for, and the default scenario must send none.
TEST_P(TrackTest, EverySentenceIsFramedWithItsChecksum) {
  const TrackCase& c = GetParam();
  SCOPED_TRACE(c.legend);
  Scenario s;
  s.start = {c.lat, c.lon};
  s.speedKnots = c.speed;
  s.course = c.course;
  s.startTime = nmeasim::ParseStartTime(c.start);
  Generator g(s);
  std::string all;
  for (int i = 0; i < 60; ++i) all += g.NextBurst();
  const auto reading = ReadNmea(all);
  ASSERT_TRUE(reading.problems.empty()) << reading.problems.front();
  EXPECT_TRUE(reading.trailing.empty());
  // 60 bursts of GPRMC, GPGGA, GPGSA and 12 of three GPGSV.
  ASSERT_EQ(reading.lines.size(), 60u * 3 + 12u * 3);
  // Counting by type catches a right total made of the wrong mixture; a type that is not expected
  // fails the comparison too.
  std::map<std::string, int> types;
  for (const Line& l : reading.lines) {
    EXPECT_TRUE(l.checksumMatches) << l.body << "*" << l.checksumText;
    EXPECT_TRUE(l.noiseBefore.empty()) << l.body;
    ++types[l.fields[0]];
  }
  EXPECT_EQ(types, (std::map<std::string, int>{
                       {"GPRMC", 60}, {"GPGGA", 60}, {"GPGSA", 60}, {"GPGSV", 36}}));
}

TEST_P(TrackTest, RmcFieldsAreWellFormedAndTheClockTicksOnceABurst) {
  const TrackCase& c = GetParam();
  SCOPED_TRACE(c.legend);
  Scenario s;
  s.start = {c.lat, c.lon};
  s.speedKnots = c.speed;
  s.course = c.course;
  s.startTime = nmeasim::ParseStartTime(c.start);
  const auto bursts = Bursts(s, 60);
  // Three digits, a point and one digit, for the whole field: 5 knots must be sent as "005.0".
  const std::regex number(R"(\d{3}\.\d)");
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    SCOPED_TRACE("second " + std::to_string(i));
    ASSERT_FALSE(bursts[i].empty());
    const Line& rmc = bursts[i].front();
    ASSERT_EQ(rmc.fields[0], "GPRMC") << "a burst opens with GPRMC";
    // The count includes the type in field 0. It is asserted because the checks below index up to
    // field 12.
    ASSERT_EQ(rmc.fields.size(), 13u) << rmc.body;
    // Burst i must carry the start time plus i seconds. On the last track burst 30 gives
    // "000000.00", and the date below changes with it to "010125".
    EXPECT_EQ(rmc.fields[1], ExpectedTime(s.startTime + static_cast<std::int64_t>(i)));
    EXPECT_EQ(rmc.fields[2], "A");
    double lat = 0, lon = 0;
    EXPECT_TRUE(nmeasim_test::ParseLatitude(rmc.fields[3], rmc.fields[4], lat)) << rmc.body;
    EXPECT_TRUE(nmeasim_test::ParseLongitude(rmc.fields[5], rmc.fields[6], lon)) << rmc.body;
    EXPECT_TRUE(std::regex_match(rmc.fields[7], number)) << rmc.fields[7];
    EXPECT_TRUE(std::regex_match(rmc.fields[8], number)) << rmc.fields[8];
    // The pattern alone would let "360.0" through, which is what 359.96 becomes if it is rounded
    // without wrapping to zero.
    EXPECT_LT(std::stod(rmc.fields[8]), 360.0);
    EXPECT_EQ(rmc.fields[9], ExpectedDate(s.startTime + static_cast<std::int64_t>(i)));
    EXPECT_TRUE(std::regex_match(rmc.fields[10], number)) << rmc.fields[10];
    EXPECT_TRUE(rmc.fields[11] == "E" || rmc.fields[11] == "W");
    EXPECT_EQ(rmc.fields[12], "A");

    const Line* gga = Find(bursts[i], "GPGGA");
    ASSERT_NE(gga, nullptr);
    // GPGGA has no status field after the time, so its latitude is field 2 where GPRMC has it in
    // field 3, and its longitude is field 4 instead of 5.
    EXPECT_EQ(gga->fields[1], rmc.fields[1]);
    EXPECT_EQ(gga->fields[2], rmc.fields[3]) << "same position in GPGGA and GPRMC";
    EXPECT_EQ(gga->fields[4], rmc.fields[5]);
    // Fix quality 1 is a GPS fix, and the 3 in GPGSA below is a three-dimensional one. Both have
    // to agree with status "A" in GPRMC.
    EXPECT_EQ(gga->fields[6], "1");
    ASSERT_NE(Find(bursts[i], "GPGSA"), nullptr);
    EXPECT_EQ(Find(bursts[i], "GPGSA")->fields[2], "3");
    // GPGSV every fifth second, as three numbered messages.
    std::vector<std::string> gsv;
    for (const Line& l : bursts[i])
      if (l.fields[0] == "GPGSV") gsv.push_back(l.fields[1] + "," + l.fields[2]);
    if (i % 5 == 0)
      EXPECT_EQ(gsv, (std::vector<std::string>{"3,1", "3,2", "3,3"}));
    else
      EXPECT_TRUE(gsv.empty());
  }
}

// Works only from the text that was sent: distance and bearing between successive fixes are
// computed by the tests' own reader and set against the speed and course fields of the earlier
// fix.
TEST_P(TrackTest, PositionsMoveBySpeedTimesOneSecondAlongTheCourse) {
  const TrackCase& c = GetParam();
  SCOPED_TRACE(c.legend);
  Scenario s;
  s.start = {c.lat, c.lon};
  s.speedKnots = c.speed;
  s.course = c.course;
  s.startTime = nmeasim::ParseStartTime(c.start);
  const auto bursts = Bursts(s, 90);
  double firstLat = 0, firstLon = 0;
  ASSERT_TRUE(
      nmeasim_test::ParseLatitude(bursts[0][0].fields[3], bursts[0][0].fields[4], firstLat));
  ASSERT_TRUE(
      nmeasim_test::ParseLongitude(bursts[0][0].fields[5], bursts[0][0].fields[6], firstLon));
  // The first burst must be sent before the position moves. Rounding to four decimals of a minute
  // displaces a fix by well under 0.3 m.
  EXPECT_LT(nmeasim_test::DistanceMetres(firstLat, firstLon, c.lat, c.lon), 0.3)
      << "the first fix is the start position";
  for (std::size_t i = 1; i < bursts.size(); ++i) {
    SCOPED_TRACE("second " + std::to_string(i));
    const auto& a = bursts[i - 1][0].fields;
    const auto& b = bursts[i][0].fields;
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    ASSERT_TRUE(nmeasim_test::ParseLatitude(a[3], a[4], lat1));
    ASSERT_TRUE(nmeasim_test::ParseLongitude(a[5], a[6], lon1));
    ASSERT_TRUE(nmeasim_test::ParseLatitude(b[3], b[4], lat2));
    ASSERT_TRUE(nmeasim_test::ParseLongitude(b[5], b[6], lon2));
    const double metres = nmeasim_test::DistanceMetres(lat1, lon1, lat2, lon2);
    // Knots to metres in one second: 5 knots are 5 * 1852 / 3600 = 2.57 m.
    const double expected = std::stod(a[7]) * 1852.0 / 3600.0;
    // Four decimals of a minute are 0.19 m of latitude; two fixes, both ways.
    EXPECT_NEAR(metres, expected, 0.4 + 0.005 * expected)
        << a[3] << a[4] << " " << a[5] << a[6] << " -> " << b[3] << b[4] << " " << b[5] << b[6];
    // On shorter steps the rounding of the fixes swamps the direction, and a vessel standing still
    // has none. At 20 knots the step is 10.3 m and the slack comes to about 3.2 degrees.
    if (expected > 5.0) {
      // The rounding of a 0.4 m error on a step of `expected` metres.
      const double slack = 1.0 + std::atan2(0.4, expected) * 180.0 / 3.14159265;
      EXPECT_LE(nmeasim_test::AngleBetween(nmeasim_test::BearingDegrees(lat1, lon1, lat2, lon2),
                                           std::stod(a[8])),
                slack);
    }
    // The course winds gently: less than a degree between two seconds.
    EXPECT_LE(nmeasim_test::AngleBetween(std::stod(a[8]), std::stod(b[8])), 1.0);
  }
  // Over the whole run, in ten-second chords (the course turns less than
  // five degrees in ten seconds, so a chord is its arc to 0.1 %), the path is
  // speed times time; the rounding of the fixes no longer hides a small error.
  double path = 0;
  // With 90 bursts i runs from 10 to 80, which gives eight chords.
  int chords = 0;
  for (std::size_t i = 10; i < bursts.size(); i += 10, ++chords) {
    const auto& a = bursts[i - 10][0].fields;
    const auto& b = bursts[i][0].fields;
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    ASSERT_TRUE(nmeasim_test::ParseLatitude(a[3], a[4], lat1));
    ASSERT_TRUE(nmeasim_test::ParseLongitude(a[5], a[6], lon1));
    ASSERT_TRUE(nmeasim_test::ParseLatitude(b[3], b[4], lat2));
    ASSERT_TRUE(nmeasim_test::ParseLongitude(b[5], b[6], lon2));
    path += nmeasim_test::DistanceMetres(lat1, lon1, lat2, lon2);
  }
  // Uses the speed asked for, not the one in the sentences, so a simulator that moved and reported
  // the same wrong speed would fail here. At 5 knots the path is 205.8 m, with 3.8 m allowed.
  const double expected = c.speed * 1852.0 / 3600.0 * 10.0 * chords;
  EXPECT_NEAR(path, expected, 0.4 * chords + 0.003 * expected);
}

// What a share of faults gives over many sentences with a fixed seed.
TEST(Faults, BadChecksumsComeAtTheRequestedShare) {
  struct Case {
    double percent;
    double low, high;
  };
  // 0 and 100 percent must hold exactly. The others get a margin for chance: 300 bursts hold 1080
  // sentences, so a 25 percent share strays by about 1.3 points as one standard deviation. The
  // fixed seed makes the result repeatable.
  for (const Case& c : {Case{0, 0, 0}, Case{5, 3, 7}, Case{25, 21, 29}, Case{100, 100, 100}}) {
    SCOPED_TRACE("percent " + std::to_string(c.percent));
    Scenario s;
    s.startTime = 1'700'000'000;
    s.seed = 42;
    s.badChecksumPercent = c.percent;
    Generator g(s);
    std::string all;
    for (int i = 0; i < 300; ++i) all += g.NextBurst();
    const auto reading = ReadNmea(all);
    // A spoiled checksum must still be two upper-case hex digits, even at 100 percent; otherwise
    // the reader would report a framing fault here instead of a mismatch.
    ASSERT_TRUE(reading.problems.empty()) << reading.problems.front();
    int bad = 0;
    for (const Line& l : reading.lines) bad += !l.checksumMatches;
    const double share = 100.0 * bad / static_cast<double>(reading.lines.size());
    EXPECT_GE(share, c.low);
    EXPECT_LE(share, c.high);
  }
}

TEST(Faults, NoiseComesBetweenSentencesAtTheRequestedShareAndNeverHoldsADollar) {
  for (double percent : {0.0, 10.0, 50.0}) {
    SCOPED_TRACE("percent " + std::to_string(percent));
    Scenario s;
    s.startTime = 1'700'000'000;
    s.seed = 9;
    s.noisePercent = percent;
    Generator g(s);
    std::string all;
    for (int i = 0; i < 300; ++i) all += g.NextBurst();
    const auto reading = ReadNmea(all);
    // This is also the check for dollars: the reader would take a "$" within noise for the start
    // of a line and report its broken framing.
    ASSERT_TRUE(reading.problems.empty()) << reading.problems.front();
    int noisy = 0;
    for (const Line& l : reading.lines) {
      EXPECT_TRUE(l.checksumMatches) << "noise leaves the sentences intact: " << l.body;
      if (!l.noiseBefore.empty()) {
        ++noisy;
        EXPECT_LE(l.noiseBefore.size(), 8u);
      }
    }
    const double share = 100.0 * noisy / static_cast<double>(reading.lines.size());
    // The share is of sentences that have noise before them. At zero percent not one is tolerated,
    // while the other shares may stray by four points.
    EXPECT_NEAR(share, percent, percent == 0 ? 0.0 : 4.0);
  }
}

// With a period of 10 and a length of 3 the fix is lost at the end of each period: seconds 7, 8
// and 9, then 17, 18 and 19. Forty seconds cover four whole periods, so the return of the fix is
// seen as well.
TEST(Faults, NoFixPeriodsSendStatusVWithEmptyPosition) {
  Scenario s;
  s.startTime = 1'700'000'000;
  s.noFixEvery = 10;
  s.noFixLength = 3;
  const auto bursts = Bursts(s, 40);
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    SCOPED_TRACE("second " + std::to_string(i));
    const Line& rmc = bursts[i][0];
    ASSERT_EQ(rmc.fields.size(), 13u) << rmc.body;
    EXPECT_TRUE(rmc.checksumMatches);
    // Time and date go on through a loss of fix; only what depends on the position is left out.
    EXPECT_EQ(rmc.fields[1], ExpectedTime(s.startTime + static_cast<std::int64_t>(i)));
    EXPECT_EQ(rmc.fields[9], ExpectedDate(s.startTime + static_cast<std::int64_t>(i)));
    const Line* gga = Find(bursts[i], "GPGGA");
    ASSERT_NE(gga, nullptr);
    if (i % 10 >= 7) {
      EXPECT_EQ(rmc.fields[2], "V");
      // Latitude, longitude, their hemispheres, speed and course. They are empty but keep their
      // commas, which is why the sentence still has 13 fields.
      for (int f : {3, 4, 5, 6, 7, 8}) EXPECT_EQ(rmc.fields[f], "") << "field " << f;
      EXPECT_EQ(rmc.fields[12], "N");
      EXPECT_EQ(gga->fields[6], "0");
      EXPECT_EQ(gga->fields[2], "");
    } else {
      EXPECT_EQ(rmc.fields[2], "A");
      EXPECT_NE(rmc.fields[3], "");
      EXPECT_EQ(gga->fields[6], "1");
    }
  }
}

TEST(Faults, TheSameSeedGivesTheSameStreamAndAnotherSeedAnother) {
  // Each call builds its own generator, so equal streams cannot come from shared state. Both
  // faults are switched on to give the seed random choices that show in the bytes.
  auto stream = [](std::uint64_t seed) {
    Scenario s;
    s.startTime = 1'700'000'000;
    s.seed = seed;
    s.badChecksumPercent = 10;
    s.noisePercent = 10;
    Generator g(s);
    std::string all;
    for (int i = 0; i < 30; ++i) all += g.NextBurst();
    return all;
  };
  EXPECT_EQ(stream(5), stream(5));
  EXPECT_NE(stream(5), stream(6));
}

}  // namespace
