// Other programs read what fileout2gpx writes: GPSBabel and xmllint the GPX,
// Python's json and csv modules the GeoJSON and the CSV.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/test_support.h"

namespace fileout2gpx_test {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// The expected position of a fix in signed decimal degrees, with south and west negative.
struct Point {
  double latitude;
  double longitude;
};

// One fix in each pair of hemispheres, fractions of seconds, NULL fields,
// 11-, 12- and 13-field records, a skipped record and markup in a field.
const std::string kLog =
    "junk;"
    "GPRMC;120000.250;A;5336.4800;N;00953.9000;E;012.5;045.0;170807;NULL;"
    "GPRMC;120001;A;3351.1234;S;15112.5000;E;000.0;NULL;130998;011.3;E;"
    "GPRMC;120002;V;NULL;NULL;NULL;NULL;NULL;NULL;130998;NULL;"
    "GPRMC;120003.5;A;3651.5000;S;07030.0000;W;1.0;359.9;010100;NULL;W;A;"
    "GPRMC;120004;A;4203.97445012;N;08754.1234;W;58.5;180.0;290200;NULL;<&>\";";
// The points kLog must yield, in its order: the junk and the record with status V give none, so
// six pieces of input leave four points. Each value is worked out from the log's degrees and
// minutes, as in 5336.4800 N = 53 + 36.48 / 60 = 53.608, so it doesn't depend on the converter's
// own arithmetic.
const std::vector<Point> kPoints = {
    {53 + 36.48 / 60, 9 + 53.9 / 60},
    {-(33 + 51.1234 / 60), 151 + 12.5 / 60},
    {-(36 + 51.5 / 60), -(70 + 30.0 / 60)},
    {42 + 3.97445012 / 60, -(87 + 54.1234 / 60)},
};

// Writes kLog into dir and converts it there, with dir as the working directory so that the bare
// file names resolve inside it. Returns the path of the output joined to dir, for handing to the
// reader. A failed run is reported with EXPECT, because ASSERT can't be used in a function that
// returns a value; the caller then goes on with the path regardless.
std::string Convert(const TempDir& dir, const std::string& format, const std::string& out) {
  WriteFile(dir.path() / "FILEOUT.TXT", kLog);
  ProgramResult result = RunProgram(Fileout2gpx(), {format, "-o", out, "FILEOUT.TXT"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  return (dir.path() / out).string();
}

// A line end at the very end of the text adds no empty line, so "a\nb\n" gives two entries and the
// sizes checked below count real lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps empty parts, so that column numbers stay right: "a,,b" gives "a", "" and "b", and an empty
// line gives one empty part. Quotes have no meaning here, so a quoted value with a separator in it
// would be split.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find(separator, start);
    parts.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

TEST(RealReaders, GpsbabelReadsTheGpxBack) {
  FILEOUT2GPX_REQUIRE_TOOL(gpsbabel, "gpsbabel", "gpsbabel");
  TempDir dir;
  const std::string gpx = Convert(dir, "--gpx", "out.gpx");
  // The "-" after -F sends the table to standard output, where read.out picks it up.
  ProgramResult read =
      RunProgram(*gpsbabel, {"-t", "-i", "gpx", "-f", gpx, "-o", "unicsv", "-F", "-"}, dir.path());
  ASSERT_EQ(read.status, 0) << read.err;
  const std::vector<std::string> lines = Lines(read.out);
  // One header line and one row for each point. This must stop the test on failure, since the loop
  // indexes lines by the number of points.
  ASSERT_EQ(lines.size(), kPoints.size() + 1) << read.out;
  const std::vector<std::string> header = Split(lines[0], ',');
  ASSERT_GE(header.size(), 3u);
  ASSERT_EQ(header[1], "Latitude");
  ASSERT_EQ(header[2], "Longitude");
  for (std::size_t i = 0; i < kPoints.size(); ++i) {
    SCOPED_TRACE(lines[i + 1]);
    const std::vector<std::string> row = Split(lines[i + 1], ',');
    ASSERT_GE(row.size(), 3u);
    // GPSBabel prints six decimals.
    EXPECT_NEAR(std::stod(row[1]), kPoints[i].latitude, 6e-7);
    // Rounding to six decimals shifts a value by up to 5e-7; the tolerance adds a little for the
    // inexactness of doubles.
    EXPECT_NEAR(std::stod(row[2]), kPoints[i].longitude, 6e-7);
  }
}

// Where each reader finds the speed and the course that the GPX carries in
// the points' TrackPointExtension, as the manual page says.
TEST(RealReaders, SpeedAndCourseAsGpsbabelAndGpxpyTakeThem) {
  FILEOUT2GPX_REQUIRE_TOOL(gpsbabel, "gpsbabel", "gpsbabel");
  TempDir dir;
  const std::string gpx = Convert(dir, "--gpx", "out.gpx");
  // GPSBabel writing GPX again keeps the extension of each point.
  ProgramResult again =
      RunProgram(*gpsbabel, {"-t", "-i", "gpx", "-f", gpx, "-o", "gpx", "-F", "-"}, dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  // Speeds are in metres per second: 12.5 * 1852 / 3600 = 6.4306, written as 6.431. The course
  // loses its leading zero, so 045.0 in the log is 45.0 here.
  for (const char* kept : {"<gpxtpx:speed>6.431</gpxtpx:speed>",  // 12.5 kn
                           "<gpxtpx:course>45.0</gpxtpx:course>",
                           "<gpxtpx:speed>30.095</gpxtpx:speed>",  // 58.5 kn
                           "<gpxtpx:course>180.0</gpxtpx:course>"})
    EXPECT_NE(again.out.find(kept), std::string::npos) << kept << " in\n" << again.out;

  // gpxpy (Debian's python3-gpxpy, for Debian's python3) gives them as extension elements.
  const std::string python = "/usr/bin/python3";
  // The module is tested by importing it with the same interpreter that runs the script below.
  // Where it is missing, the test fails under CI and is skipped elsewhere.
  ProgramResult probe = RunProgram(python, {"-c", "import gpxpy"}, dir.path());
  if (probe.status != 0) {
    if (UnderCi()) FAIL() << "gpxpy is missing: install python3-gpxpy";
    GTEST_SKIP() << "gpxpy is not installed (Debian package python3-gpxpy)";
  }
  // The outer loop goes over a point's extensions and the inner one over their child elements; the
  // split takes the "{namespace}" off each tag. An absent element prints as None. p.speed is
  // printed beside the extension's speed to show that gpxpy leaves its own attribute unset.
  WriteFile(dir.path() / "read.py", R"(
import gpxpy, sys
for p in gpxpy.parse(open(sys.argv[1], encoding='utf-8')).tracks[0].segments[0].points:
    values = {e.tag.split('}')[1]: e.text for x in p.extensions for e in x}
    print('%.8f %.8f %s %s %s %s' % (p.latitude, p.longitude, p.time.isoformat(), p.speed,
                                     values.get('speed'), values.get('course')))
)");
  ProgramResult read = RunProgram(python, {"read.py", gpx}, dir.path());
  ASSERT_EQ(read.status, 0) << read.err;
  // The second point has a speed of 0.000 but no course: a logged zero is a value, while NULL
  // leaves the element out. No row has the time 12:00:02, that of the record with status V.
  EXPECT_EQ(read.out,
            "53.60800000 9.89833333 2007-08-17T12:00:00.250000+00:00 None 6.431 45.0\n"
            "-33.85205667 151.20833333 1998-09-13T12:00:01+00:00 None 0.000 None\n"
            "-36.85833333 -70.50000000 2000-01-01T12:00:03.500000+00:00 None 0.514 359.9\n"
            "42.06624084 -87.90205667 2000-02-29T12:00:04+00:00 None 30.095 180.0\n");
}

TEST(RealReaders, XmllintFindsTheGpxWellFormed) {
  FILEOUT2GPX_REQUIRE_TOOL(xmllint, "xmllint", "libxml2-utils");
  TempDir dir;
  const std::string gpx = Convert(dir, "--gpx", "out.gpx");
  ProgramResult check = RunProgram(*xmllint, {"--noout", gpx}, dir.path());
  EXPECT_EQ(check.status, 0) << check.err;
  // Messages on standard error fail the test too, even when the exit status is 0.
  EXPECT_EQ(check.err, "");
  // And counts the points the way an XML reader sees them.
  ProgramResult count =
      RunProgram(*xmllint, {"--xpath", "count(//*[local-name()='trkpt'])", gpx}, dir.path());
  // The query matches on local-name() because a plain trkpt in XPath doesn't match elements that
  // are in a namespace.
  EXPECT_EQ(count.out, std::to_string(kPoints.size()) + "\n");
}

// A Python check that prints "ok" when the document reads as expected.
const char* kGeoJsonCheck = R"(
import json, sys
doc = json.load(open(sys.argv[1], encoding='utf-8'))
assert doc['type'] == 'FeatureCollection'
points = [f for f in doc['features'] if f['geometry']['type'] == 'Point']
lines = [f for f in doc['features'] if f['geometry']['type'] == 'LineString']
assert len(lines) == 1
assert lines[0]['geometry']['coordinates'] == [p['geometry']['coordinates'] for p in points]
for p in points:
    lon, lat = p['geometry']['coordinates']
    print('%.8f %.8f' % (lat, lon))
print(points[-1]['properties']['fields'][-1])
)";

// Reading as latin-1 can't fail, as each byte maps to a character, and newline='' leaves line ends
// to the csv module. The last record has 12 fields and the longest in the log 13, so with rows of
// equal length its last field is expected in the column before the last.
const char* kCsvCheck = R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='latin-1')))
assert all(len(r) == len(rows[0]) for r in rows)
for r in rows[1:]:
    print('%.8f %.8f' % (float(r[1]), float(r[2])))
print(rows[-1][-2])
)";

// Runs a script that must print "latitude longitude" for each point and then one logged field. A
// failed ASSERT leaves this function, not the calling test, so callers should do nothing after it
// that relies on its success.
void CheckWithPython(const std::string& format, const char* script, const std::string& lastField) {
  FILEOUT2GPX_REQUIRE_TOOL(python, "python3", "python3");
  TempDir dir;
  const std::string path = Convert(dir, format, "out");
  WriteFile(dir.path() / "check.py", script);
  ProgramResult check = RunProgram(*python, {"check.py", path}, dir.path());
  ASSERT_EQ(check.status, 0) << check.err;
  const std::vector<std::string> lines = Lines(check.out);
  ASSERT_EQ(lines.size(), kPoints.size() + 1) << check.out;
  for (std::size_t i = 0; i < kPoints.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::vector<std::string> values = Split(lines[i], ' ');
    // The scripts print eight decimals, which is up to 5e-9 off: 9 + 53.9 / 60 is printed as
    // 9.89833333, about 3.3e-9 too low.
    EXPECT_NEAR(std::stod(values[0]), kPoints[i].latitude, 6e-9);
    EXPECT_NEAR(std::stod(values[1]), kPoints[i].longitude, 6e-9);
  }
  // The field must come back as it was logged, which shows that the reader undoes the writer's
  // escaping.
  EXPECT_EQ(lines.back(), lastField);
}

TEST(RealReaders, PythonReadsTheGeoJson) {
  CheckWithPython("--geojson", kGeoJsonCheck, "<&>\"");
}

TEST(RealReaders, PythonReadsTheCsv) {
  CheckWithPython("--csv", kCsvCheck, "<&>\"");
}

}  // namespace
}  // namespace fileout2gpx_test
