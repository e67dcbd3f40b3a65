// Whole documents in each format for a small log.
#include <gtest/gtest.h>

#include <string>

#include "converter.h"
#include "output.h"
#include "track_writer.h"

namespace fileout2gpx {
namespace {

// The converter needs somewhere to send its warnings; the tests here compare only the document, so
// they are dropped.
class IgnoreWarnings : public Diagnostics {
 public:
  void Warn(std::string_view) override {}
};

// Two fixes: one with speed and course, one in the south-west with NULLs and
// odd bytes in a field past the magnetic-variation direction.
const std::string kLog =
    "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;"
    "GPRMC;235959.5;A;3351.1234;S;07030.0000;W;NULL;NULL;010100;NULL;W;"
    "x\"<&\x85\x01;";

// Turns a log into a whole document in memory. The writer is begun before the converter feeds it
// points and ended after the last input, and the text is taken only then, so that it includes the
// closing part. The same name serves as the document's name and as the input's name.
std::string Convert(Format format, const std::string& log, std::string_view name) {
  StringSink sink;
  std::unique_ptr<TrackWriter> writer = MakeTrackWriter(format, sink, "fileout2gpx 9.9");
  IgnoreWarnings warnings;
  Converter converter(*writer, warnings);
  writer->Begin(name);
  converter.BeginInput(name);
  converter.Feed(log.data(), log.size());
  converter.EndInput();
  std::string error;
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a string.
  EXPECT_TRUE(writer->End(error)) << error;
  return sink.text;
}

// The head stops after the opening of the track, because the name line that may follow is left out
// when the name is empty.
const std::string kGpxHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"fileout2gpx 9.9\"\n"
    " xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
    " xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"\n"
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
    "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
    " <trk>\n";

// The speed is converted from knots to metres per second: 22.4 * 1852 / 3600 = 11.524. The second
// fix has neither speed nor course, so its whole extensions element is missing. The magnetic
// variation and the odd bytes of the last field do not appear in this format, and the '&' of the
// name is escaped.
TEST(Writers, Gpx) {
  EXPECT_EQ(Convert(Format::kGpx, kLog, "A&B.TXT"),
            kGpxHead +
                "  <name>A&amp;B.TXT</name>\n"
                "  <trkseg>\n"
                "   <trkpt lat=\"48.11730000\" lon=\"11.51666667\">\n"
                "    <time>1994-03-23T12:35:19Z</time>\n"
                "    <extensions>\n"
                "     <gpxtpx:TrackPointExtension>\n"
                "      <gpxtpx:speed>11.524</gpxtpx:speed>\n"
                "      <gpxtpx:course>84.4</gpxtpx:course>\n"
                "     </gpxtpx:TrackPointExtension>\n"
                "    </extensions>\n"
                "   </trkpt>\n"
                "   <trkpt lat=\"-33.85205667\" lon=\"-70.50000000\">\n"
                "    <time>2000-01-01T23:59:59.5Z</time>\n"
                "   </trkpt>\n"
                "  </trkseg>\n"
                " </trk>\n"
                "</gpx>\n");
}

// GPX allows longitudes from -180 up to but not including 180, so 180 east must be written as the
// same meridian's western value. The second record checks that 180 west comes out unchanged.
TEST(Writers, GpxWritesLongitude180EastAs180West) {
  const std::string gpx = Convert(Format::kGpx,
                                  "GPRMC;000000;A;0000.0000;N;18000.0000;E;NULL;NULL;010100;NULL;"
                                  "GPRMC;000000;A;0000.0000;N;18000.0000;W;NULL;NULL;010100;NULL;",
                                  "");
  EXPECT_EQ(gpx, kGpxHead +
                     "  <trkseg>\n"
                     "   <trkpt lat=\"0.00000000\" lon=\"-180.00000000\">\n"
                     "    <time>2000-01-01T00:00:00Z</time>\n"
                     "   </trkpt>\n"
                     "   <trkpt lat=\"0.00000000\" lon=\"-180.00000000\">\n"
                     "    <time>2000-01-01T00:00:00Z</time>\n"
                     "   </trkpt>\n"
                     "  </trkseg>\n </trk>\n</gpx>\n");
}

// An empty log still gives a complete document with an empty segment, and an empty name gives no
// name element.
TEST(Writers, GpxWithoutPointsOrName) {
  EXPECT_EQ(Convert(Format::kGpx, "", ""), kGpxHead + "  <trkseg>\n  </trkseg>\n </trk>\n</gpx>\n");
}

// The computed columns come first, then the raw fields as they were logged, so the speed appears
// as 22.4 and again as 022.4. The first record has 11 fields, which leaves field11 and more_fields
// empty. The second has 13: the last goes to more_fields with its ';', is quoted because it holds
// a quote, which is doubled, and has each of the bytes 0x85 and 0x01 replaced by U+FFFD.
TEST(Writers, Csv) {
  EXPECT_EQ(Convert(Format::kCsv, kLog, "log"),
            "time,latitude,longitude,speed_kn,course_deg,magvar_deg,magvar_dir,"
            "field0,field1,field2,field3,field4,field5,field6,field7,field8,field9,field10,"
            "field11,more_fields\r\n"
            "1994-03-23T12:35:19Z,48.11730000,11.51666667,22.4,84.4,3.1,,"
            "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,,\r\n"
            "2000-01-01T23:59:59.5Z,-33.85205667,-70.50000000,,,,W,"
            "GPRMC,235959.5,A,3351.1234,S,07030.0000,W,NULL,NULL,010100,NULL,W,"
            "\"x\"\"<&\xEF\xBF\xBD\xEF\xBF\xBD;\"\r\n");
}

// Raw columns that would start a formula are text; the computed columns stay numbers.
TEST(Writers, CsvRawFieldsCannotBeFormulas) {
  // The raw values begin with '=', '@', '-' and '+', and each gets an apostrophe in front. The
  // computed latitude and longitude keep their plain minus sign. Speed, course and variation are
  // empty in the computed columns, as none of the three raw values is accepted.
  const std::string csv =
      Convert(Format::kCsv,
              "GPRMC;120000;A;3351.1234;S;07030.0000;W;=1+1;@SUM(A1);010100;-3;W;+cmd|x;", "log");
  // Skips the header line, whose text the test above already checks.
  const std::size_t row = csv.find("\r\n") + 2;
  EXPECT_EQ(csv.substr(row),
            "2000-01-01T12:00:00Z,-33.85205667,-70.50000000,,,,W,"
            "GPRMC,120000,A,3351.1234,S,07030.0000,W,'=1+1,'@SUM(A1),010100,'-3,W,'+cmd|x;\r\n");
}

// GeoJSON puts longitude before latitude. Computed values are numbers, written without the leading
// zeros that JSON forbids, while raw fields stay strings, so 084.4 appears as 84.4 and "084.4". A
// value that was left out has no key at all. The line through both points comes last and carries
// the name and the number of points.
TEST(Writers, GeoJson) {
  EXPECT_EQ(Convert(Format::kGeoJson, kLog, "FILEOUT.TXT"),
            "{\"type\":\"FeatureCollection\",\"features\":[\n"
            "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
            "[11.51666667,48.11730000]},\"properties\":{\"time\":\"1994-03-23T12:35:19Z\","
            "\"speed_kn\":22.4,\"course_deg\":84.4,\"magvar_deg\":3.1,\"fields\":[\"GPRMC\","
            "\"123519\",\"A\",\"4807.038\",\"N\",\"01131.000\",\"E\",\"022.4\",\"084.4\","
            "\"230394\",\"003.1\"]}},\n"
            "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
            "[-70.50000000,-33.85205667]},\"properties\":{\"time\":\"2000-01-01T23:59:59.5Z\","
            "\"magvar_dir\":\"W\",\"fields\":[\"GPRMC\",\"235959.5\",\"A\",\"3351.1234\",\"S\","
            "\"07030.0000\",\"W\",\"NULL\",\"NULL\",\"010100\",\"NULL\",\"W\","
            "\"x\\\"<&\xEF\xBF\xBD\xEF\xBF\xBD\"]}},\n"
            "{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
            "[[11.51666667,48.11730000],[-70.50000000,-33.85205667]]},"
            "\"properties\":{\"name\":\"FILEOUT.TXT\",\"points\":2}}\n"
            "]}\n");
}

TEST(Writers, GeoJsonLineNeedsTwoPoints) {
  // The first record of kLog is exactly 63 bytes long, up to and including its last ';'.
  const std::string one = kLog.substr(0, 63);
  // A line needs at least two positions, so one fix gives only its point feature, with no comma
  // after it.
  EXPECT_EQ(Convert(Format::kGeoJson, one, ""),
            "{\"type\":\"FeatureCollection\",\"features\":[\n"
            "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
            "[11.51666667,48.11730000]},\"properties\":{\"time\":\"1994-03-23T12:35:19Z\","
            "\"speed_kn\":22.4,\"course_deg\":84.4,\"magvar_deg\":3.1,\"fields\":[\"GPRMC\","
            "\"123519\",\"A\",\"4807.038\",\"N\",\"01131.000\",\"E\",\"022.4\",\"084.4\","
            "\"230394\",\"003.1\"]}}\n"
            "]}\n");
  // Without points the list closes on the same line, with no line break inside the brackets.
  EXPECT_EQ(Convert(Format::kGeoJson, "", ""),
            "{\"type\":\"FeatureCollection\",\"features\":[]}\n");
}

}  // namespace
}  // namespace fileout2gpx
