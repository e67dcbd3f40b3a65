// Record streams as they may be found in a log, and the points made of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter.h"

namespace fileout2gpx {
namespace {

// Keeps each point as "lat lon time [speed] [course] [magvar dir]".
class PointLog : public TrackWriter {
 public:
  void Begin(std::string_view) override {}
  // Optional values are added only when set, so an expected string also shows what the converter
  // left out. A direction can stand without a variation: "1kn 2deg E" has no "var" part. A
  // direction of 0 means there is none.
  void AddPoint(const Fix& fix, const Record&) override {
    std::string point =
        FormatDegrees(fix.latitude) + " " + FormatDegrees(fix.longitude) + " " + fix.time;
    if (!fix.speedKnots.empty()) point += " " + fix.speedKnots + "kn";
    if (!fix.courseDegrees.empty()) point += " " + fix.courseDegrees + "deg";
    if (!fix.magvarDegrees.empty()) point += " var " + fix.magvarDegrees;
    if (fix.magvarDirection != 0) point += std::string(" ") + fix.magvarDirection;
    points.push_back(point);
  }
  bool End(std::string&) override { return true; }
  std::vector<std::string> points;
};

class WarningLog : public Diagnostics {
 public:
  // The view is copied into a string, so the warnings outlive the call and can be compared, in
  // order, at the end of the test.
  void Warn(std::string_view message) override { warnings.emplace_back(message); }
  std::vector<std::string> warnings;
};

// One row of the table: a whole log and all that must come of it. The points use the format of
// PointLog, and both lists are compared in order, so an extra or missing entry fails the row.
struct TrackCase {
  const char* legend;
  std::string log;
  std::vector<std::string> points;
  std::vector<std::string> warnings;  // each with "log: byte N: " in front
  // Counts records that give no point. A value left out of a kept point, or bytes outside any
  // record, cause a warning but do not count here.
  std::uint64_t skipped;
};

// A record of a 12-field sentence (no magnetic-variation direction) ...
const std::string kMunich = "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;";
// ... and of a 13-field sentence (direction kept, mode dropped).
const std::string kSydney =
    "GPRMC;081836.75;A;3351.1234;S;15112.5000;E;000.0;360.0;130998;011.3;E;";
// Degrees and minutes become decimal degrees: 3351.1234 is 33 + 51.1234 / 60 = 33.85205667,
// negative for S, and 15112.5000 is 151 + 12.5 / 60 = 151.20833333. The date 130998 reads day,
// month, year, and the fraction .75 of the time is kept. The course is absent because 360.0 is
// refused.
const std::string kSydneyPoint =
    "-33.85205667 151.20833333 1998-09-13T08:18:36.75Z 0.0kn var 11.3 E";
// 4807.038 is 48 + 7.038 / 60 = 48.1173, and 01131.000 is 11 + 31 / 60 = 11.51666667. Leading
// zeros go, so 022.4 becomes 22.4, and with no direction field nothing follows the variation.
const std::string kMunichPoint =
    "48.11730000 11.51666667 1994-03-23T12:35:19Z 22.4kn 84.4deg var 3.1";

// The table is built from the strings above, so it must stay below them: globals of one file are
// initialized in order. Offsets in the warnings count from the start of the log. kMunich is 63
// bytes long, hence "byte 63" for a record behind it, and 21 bytes of a cut record plus 63 give
// "byte 84". A field is complete once its ';' is there, and a record needs ten, up to its date, to
// give a point. Two-digit years 80, 94 and 98 fall in the 1900s, 00, 07 and 20 in the 2000s.
const std::vector<TrackCase> kTracks = {
    {"11-field record, north and east", kMunich, {kMunichPoint}, {}, 0},
    {"12-field record, south, a course of 360 left out",
     kSydney,
     {kSydneyPoint},
     {"log: byte 0: course '360.0' left out (not a number in range)"},
     0},
    {"south and west, 4 Hz fractions",
     "GPRMC;000000.250;A;0030.0000;S;00030.0000;W;1.5;270.0;010180;NULL;W;"
     "GPRMC;000000.500;A;0030.0001;S;00030.0001;W;1.5;270.0;010180;NULL;W;",
     {"-0.50000000 -0.50000000 1980-01-01T00:00:00.250Z 1.5kn 270.0deg W",
      "-0.50000167 -0.50000167 1980-01-01T00:00:00.500Z 1.5kn 270.0deg W"},
     {},
     0},
    {"NULL speed, course and variation are left out",
     "GPRMC;101010;A;6000.0000;N;02500.0000;E;NULL;NULL;311207;NULL;",
     {"60.00000000 25.00000000 2007-12-31T10:10:10Z"},
     {},
     0},
    {"a 13-field record of an NMEA 4.10 sentence",
     "GPRMC;221500.00;A;3651.5000;S;17446.2000;E;0.010;;081020;;;A;",
     {"-36.85833333 174.77000000 2020-10-08T22:15:00.00Z 0.010kn"},
     {},
     0},
    {"records glued together, one record per GPRMC",
     kMunich + kSydney + kMunich,
     {kMunichPoint, kSydneyPoint, kMunichPoint},
     {"log: byte 63: course '360.0' left out (not a number in range)"},
     0},
    {"a record cut off in its latitude is skipped",
     kMunich + "GPRMC;123520;A;4807.0",
     {kMunichPoint},
     {"log: byte 63: record skipped: cut off after 3 complete fields"},
     1},
    {"a record cut off after its date still gives its point",
     kMunich + "GPRMC;123520;A;4807.038;N;01131.000;E;022.4;084.4;230394;00",
     {kMunichPoint, "48.11730000 11.51666667 1994-03-23T12:35:20Z 22.4kn 84.4deg"},
     {"log: byte 63: record cut off; its 10 complete fields are used"},
     0},
    {"a record cut off by a restart of the monitor",
     "GPRMC;123519;A;4807.0" + kMunich +
         "GPRMC;123520;A;4807.038;N;01131.000;E;022.4;084.4;230394;0" + kMunich,
     {kMunichPoint, "48.11730000 11.51666667 1994-03-23T12:35:20Z 22.4kn 84.4deg", kMunichPoint},
     {"log: byte 0: record skipped: cut off after 3 complete fields",
      "log: byte 84: record cut off; its 10 complete fields are used"},
     1},
    {"a ';' inside a field shifts the fields: skipped, the next record is read",
     "GPRMC;12;3519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;" + kMunich,
     {kMunichPoint},
     {"log: byte 0: record skipped: status '3519', not A (no valid fix)"},
     1},
    {"garbage before the first record",
     "\x1b[2J\r\nnoise;" + kMunich,
     {kMunichPoint},
     {"log: byte 0: 12 bytes ignored: not part of any record"},
     0},
    {"status V is skipped",
     "GPRMC;123519;V;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;" + kMunich,
     {kMunichPoint},
     {"log: byte 0: record skipped: status 'V', not A (no valid fix)"},
     1},
    {"status NULL is skipped",
     "GPRMC;NULL;NULL;NULL;NULL;NULL;NULL;NULL;NULL;NULL;NULL;",
     {},
     {"log: byte 0: record skipped: status 'NULL', not A (no valid fix)"},
     1},
    {"bad values are skipped with their offset",
     kMunich +
         "GPRMC;123519;A;4860.000;N;01131.000;E;022.4;084.4;230394;003.1;"  // at 63
         "GPRMC;123519;A;4807.038;N;18100.000;E;022.4;084.4;230394;003.1;"  // at 126
         "GPRMC;123519;A;4807.038;X;01131.000;E;022.4;084.4;230394;003.1;"  // at 189
         "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;310494;003.1;"  // at 252
         "GPRMC;253519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;"  // at 315
         "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;"               // at 378
         + kMunich,
     {kMunichPoint, kMunichPoint},
     {"log: byte 63: record skipped: bad latitude '4860.000' 'N'",
      "log: byte 126: record skipped: bad longitude '18100.000' 'E'",
      "log: byte 189: record skipped: bad latitude '4807.038' 'X'",
      "log: byte 252: record skipped: bad date '310494'",
      "log: byte 315: record skipped: bad time '253519'",
      "log: byte 378: record skipped: only 9 fields, at least 10 needed"},
     6},
    {"a speed that is not a number is left out, the point is kept",
     "GPRMC;123519;A;4807.038;N;01131.000;E;fast;084.4;230394;003.1;",
     {"48.11730000 11.51666667 1994-03-23T12:35:19Z 84.4deg var 3.1"},
     {"log: byte 0: speed 'fast' left out (not a number in range)"},
     0},
    {"a speed of a million knots is noise",
     "GPRMC;123519;A;4807.038;N;01131.000;E;1000000.0;084.4;230394;003.1;",
     {"48.11730000 11.51666667 1994-03-23T12:35:19Z 84.4deg var 3.1"},
     {"log: byte 0: speed '1000000.0' left out (not a number in range)"},
     0},
    {"a magnetic variation past 180 is left out",
     "GPRMC;123519;A;4807.038;N;01131.000;E;1;2;230394;180.1;E;GPRMC;123519;A;4807.038;N;01131.000;"
     "E;1;2;230394;180.0;E;",
     {"48.11730000 11.51666667 1994-03-23T12:35:19Z 1kn 2deg E",
      "48.11730000 11.51666667 1994-03-23T12:35:19Z 1kn 2deg var 180.0 E"},
     {"log: byte 0: magnetic variation '180.1' left out (not a number in range)"},
     0},
    {"a control byte in a value is shown escaped",
     "GPRMC;123519;\x1b;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;",
     {},
     {"log: byte 0: record skipped: status '\\x1B', not A (no valid fix)"},
     1},
};

TEST(Track, PointsAndWarningsOfRecordStreams) {
  for (const TrackCase& c : kTracks) {
    // Names the row in a failure message, as the checks below are the same for each row.
    SCOPED_TRACE(c.legend);
    PointLog points;
    WarningLog warnings;
    // A new converter and new logs for each row keep counts, offsets and warnings from carrying
    // over.
    Converter converter(points, warnings);
    converter.BeginInput("log");
    converter.Feed(c.log.data(), c.log.size());
    // Must come before the checks: a record at the end of the log may be cut off, and only the end
    // of the input decides whether its complete fields suffice.
    converter.EndInput();
    EXPECT_EQ(points.points, c.points);
    EXPECT_EQ(warnings.warnings, c.warnings);
    // The converter's own count must agree with the points that reached the writer.
    EXPECT_EQ(converter.written(), c.points.size());
    EXPECT_EQ(converter.skipped(), c.skipped);
  }
}

// A record split between two inputs is not joined. The first 40 bytes of kMunich hold 7 complete
// fields and the start "02" of the speed, too few for a point, so that record is skipped. The
// other 23 bytes have no GPRMC in front and are ignored, which is not counted as a skip. The whole
// record after them gives the one point.
TEST(Track, SummaryCountsAcrossInputs) {
  PointLog points;
  WarningLog warnings;
  Converter converter(points, warnings);
  converter.BeginInput("first");
  converter.Feed(kMunich.data(), 40);  // cut off: the rest comes in the next file
  converter.EndInput();
  // Offsets start again at 0 and warnings carry the new name, while the counts in the summary run
  // on over both inputs.
  converter.BeginInput("second");
  const std::string rest = kMunich.substr(40) + kMunich;
  converter.Feed(rest.data(), rest.size());
  converter.EndInput();
  EXPECT_EQ(points.points, std::vector<std::string>{kMunichPoint});
  EXPECT_EQ(converter.Summary(), "1 record written, 1 skipped");
  // An assertion, not an expectation, because the lines below index the first two warnings.
  ASSERT_EQ(warnings.warnings.size(), 2u);
  EXPECT_EQ(warnings.warnings[0], "first: byte 0: record skipped: cut off after 7 complete fields");
  EXPECT_EQ(warnings.warnings[1], "second: byte 0: 23 bytes ignored: not part of any record");
}

}  // namespace
}  // namespace fileout2gpx
