// Real captures, logged the way the monitor logs them, converted end to end.
//
// The log is made here by a small model of the monitor, independent of its
// code: sentences framed from "$" to CR LF, the checksum compared as two
// upper-case hex digits, GPRMC sentences with status A split at commas,
// empty inner fields written as NULL, fields 0 to n-2 each followed by ";".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/test_support.h"

namespace fileout2gpx_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The two members run in step: sentence i is the i-th record of log, so it can be compared with
// track point i. The last field of a sentence is kept here but has no place in log.
struct Logged {
  std::string log;
  std::vector<std::vector<std::string>> sentences;  // the fields of each logged sentence
};

// Empty fields are kept, since positions carry the meaning: "A,,B" gives three fields, and an
// empty body gives one empty field.
std::vector<std::string> SplitAtCommas(const std::string& body) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = body.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(body.substr(start));
      return fields;
    }
    fields.push_back(body.substr(start, comma - start));
    start = comma + 1;
  }
}

Logged LogOf(const std::string& capture) {
  Logged logged;
  std::size_t lineStart = 0;
  while (lineStart < capture.size()) {
    std::size_t end = capture.find('\n', lineStart);
    // A last line without a line feed is dropped, because it lacks the framing of a sentence.
    if (end == std::string::npos) break;
    const std::string line = capture.substr(lineStart, end - lineStart);
    lineStart = end + 1;
    // The last "$" counts, so noise or a broken-off sentence earlier on the line is left out.
    const std::size_t dollar = line.rfind('$');
    if (dollar == std::string::npos) continue;
    const std::string sentence = line.substr(dollar);
    // "$" body "*" HH CR
    if (sentence.size() < 5 || sentence.size() > 221 || sentence.back() != '\r') continue;
    // The size check before this keeps the subtractions from wrapping: with 5 characters, "*" sits
    // at index 1 and the body is empty.
    if (sentence[sentence.size() - 4] != '*') continue;
    const std::string body = sentence.substr(1, sentence.size() - 5);
    unsigned sum = 0;
    // Taking the bytes as unsigned char keeps sum within 0 to 255, which fits the two digits and
    // the terminator of hex.
    for (unsigned char c : body) sum ^= c;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    if (sentence.substr(sentence.size() - 3, 2) != hex) continue;
    if (body.compare(0, 5, "GPRMC") != 0) continue;
    std::vector<std::string> fields = SplitAtCommas(body);
    // The 51st field then becomes the last one, which is not logged, so a record holds at most 50
    // fields.
    if (fields.size() > 51) fields.resize(51);
    for (std::size_t i = 0; i + 1 < fields.size(); ++i)
      if (fields[i].empty()) fields[i] = "NULL";
    // The size is tested first, as fields[2] exists only from three fields on.
    if (fields.size() < 3 || fields[2] != "A") continue;
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) logged.log += fields[i] + ";";
    logged.sentences.push_back(fields);
  }
  return logged;
}

// Reads degrees and minutes run together, the first degreeDigits characters being the degrees.
// "4807.038" with N and 2 digits gives 48 + 7.038 / 60 = 48.1173; S and W make the result
// negative.
double Degrees(const std::string& value, const std::string& hemisphere, std::size_t degreeDigits) {
  const double degrees = std::stod(value.substr(0, degreeDigits));
  const double minutes = std::stod(value.substr(degreeDigits));
  const double magnitude = degrees + minutes / 60;
  return hemisphere == "S" || hemisphere == "W" ? -magnitude : magnitude;
}

// The field count is that of the sentence, one more than the record has in the log.
struct CaptureCase {
  const char* file;
  std::size_t loggedRecords;  // "Logged records" in the captures' SOURCES.md
  std::size_t sentenceFields;
};

TEST(Capture, LogOfARealCaptureConvertsEndToEnd) {
  NMEAWATCH_REQUIRE_SAMPLES();
  const std::vector<CaptureCase> cases = {
      {"meinberg-gps164dhs.nmea", 70, 12},           // north-east, 11-field records
      {"garmin-48.nmea", 7, 12},                     // south-east, whole seconds
      {"ublox-neo5q-firefly-iia.nmea", 23, 12},      // north-west
      {"gpsbabel-4hz-crlf.nmea", 30, 13},            // 4 Hz, 12-field records
      {"bandg-zeus2-9-chartplotter.nmea", 146, 13},  // busy boat network
      {"quectel-ec21-auckland.nmea", 34, 14},        // NMEA 4.10, 13-field records
      {"trimble-rtk-gprmc-gnrmc.nmea", 72, 13},      // 8-decimal minutes
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path capture = *testing_support::SamplesDir() / c.file;
    if (!std::filesystem::exists(capture)) {
      ADD_FAILURE() << "capture missing from the samples folder";
      continue;
    }
    const Logged logged = LogOf(ReadFile(capture));
    // The model is checked against the known count first, so that a mistake in it is not taken for
    // one of the program.
    ASSERT_EQ(logged.sentences.size(), c.loggedRecords);
    for (const auto& fields : logged.sentences) ASSERT_EQ(fields.size(), c.sentenceFields);

    TempDir dir;
    WriteFile(dir.path() / "FILEOUT.TXT", logged.log);
    ProgramResult result = RunProgram(Fileout2gpx(), {"FILEOUT.TXT"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err,
              "fileout2gpx: " + std::to_string(c.loggedRecords) + " records written, 0 skipped\n");

    const std::regex trkpt(
        "<trkpt lat=\"([-0-9.]+)\" lon=\"([-0-9.]+)\">\n    <time>([^<]*)</time>");
    // The matches point into result.out, which must stay unchanged while they are in use.
    std::vector<std::smatch> points;
    for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), trkpt);
         it != std::sregex_iterator(); ++it)
      points.push_back(*it);
    ASSERT_EQ(points.size(), c.loggedRecords);
    // The count asserted above is at least 7, so size() - 1 cannot wrap.
    for (std::size_t which : {std::size_t{0}, points.size() - 1}) {
      SCOPED_TRACE(which == 0 ? "first point" : "last point");
      const std::vector<std::string>& fields = logged.sentences[which];
      // Rounding to eight decimals moves a value by up to 5e-9; the rest of the tolerance leaves
      // room for floating-point error.
      EXPECT_NEAR(std::stod(points[which][1]), Degrees(fields[3], fields[4], 2), 6e-9);
      EXPECT_NEAR(std::stod(points[which][2]), Degrees(fields[5], fields[6], 3), 6e-9);
      const std::string& time = fields[1];
      const std::string& date = fields[9];
      // Two-digit years compare correctly as text: "94" becomes 1994 and "07" becomes 2007.
      const std::string century = date.substr(4, 2) >= "80" ? "19" : "20";
      // The date is stored as day, month, year, so "230394" turns into 1994-03-23. Seconds are
      // taken to the end of the field, which keeps a fraction with the digits it was logged with.
      const std::string expected = century + date.substr(4, 2) + "-" + date.substr(2, 2) + "-" +
                                   date.substr(0, 2) + "T" + time.substr(0, 2) + ":" +
                                   time.substr(2, 2) + ":" + time.substr(4) + "Z";
      EXPECT_EQ(points[which][3].str(), expected);
    }
  }
}

}  // namespace
}  // namespace fileout2gpx_test
