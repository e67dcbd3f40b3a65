// The examples of the manual page, run as a user would type them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/test_support.h"

namespace fileout2gpx_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kMonday =
    "GPRMC;120000;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;"
    "GPRMC;120001;A;4807.138;N;01131.000;E;010.0;090.0;230394;003.1;";
const std::string kTuesday = "GPRMC;120000;A;4807.238;N;01131.100;E;005.0;045.0;240394;003.1;";

// Replaces every `from` in `text` by `to`.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The .EX blocks after the OPTIONS heading (the one before is a log record),
// with the escapes the page uses turned back into what a user types.
std::vector<std::string> ManualExamples() {
  std::istringstream page(ReadFile(FILEOUT2GPX_MANUAL));
  std::vector<std::string> examples;
  bool pastOptions = false;
  bool inExample = false;
  for (std::string line; std::getline(page, line);) {
    if (line == ".SH OPTIONS") pastOptions = true;
    if (!pastOptions) continue;
    if (line == ".EX") {
      inExample = true;
      examples.emplace_back();
    } else if (line == ".EE") {
      inExample = false;
    } else if (inExample) {
      ReplaceAll(line, "\\-", "-");
      ReplaceAll(line, "\\(aq", "'");
      ReplaceAll(line, "\\e", "\\");
      examples.back() += line + "\n";
    }
  }
  return examples;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(ManualExamples, EveryExampleWorks) {
  const std::vector<std::string> examples = ManualExamples();
  ASSERT_GE(examples.size(), 10u) << "the examples were not found in " FILEOUT2GPX_MANUAL;
  // What the examples run besides fileout2gpx.
  FILEOUT2GPX_REQUIRE_TOOL(gpsbabel, "gpsbabel", "gpsbabel");
  if (RunProgram("/usr/bin/python3", {"-c", "import gpxpy"}, ".").status != 0) {
    if (UnderCi()) FAIL() << "gpxpy is missing: install python3-gpxpy";
    GTEST_SKIP() << "gpxpy is not installed (Debian package python3-gpxpy)";
  }

  // The folder the examples expect: the logs they name, fileout2gpx on PATH,
  // and an ssh that runs its command here instead of on the board.
  TempDir dir;
  WriteFile(dir.path() / "FILEOUT.TXT", kMonday + kTuesday);
  std::filesystem::create_directory(dir.path() / "monday");
  std::filesystem::create_directory(dir.path() / "tuesday");
  WriteFile(dir.path() / "monday" / "FILEOUT.TXT", kMonday);
  WriteFile(dir.path() / "tuesday" / "FILEOUT.TXT", kTuesday);
  WriteFile(dir.path() / "-old-FILEOUT.TXT", kTuesday);
  const std::filesystem::path bin = dir.path() / "bin";
  std::filesystem::create_directory(bin);
  std::filesystem::create_symlink(Fileout2gpx(), bin / "fileout2gpx");
  WriteFile(bin / "ssh", "#!/bin/sh\nshift\nexec \"$@\"\n");
  std::filesystem::permissions(bin / "ssh", std::filesystem::perms::owner_all);
  // The system's tools first: python3 is Debian's, with its packages.
  const std::string path = "PATH=" + bin.string() + ":/usr/bin:/bin:$PATH\n";

  std::string listed;  // what the examples print
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    ProgramResult result = RunProgram("/bin/sh", {"-ec", path + example}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    for (char c : result.out)
      if (c != '\r') listed += c;  // GPSBabel ends its lines as on DOS
  }

  // What the examples made: a track in each format, and what the readers saw of it.
  const auto read = [&](const char* name) { return ReadFile(dir.path() / name); };
  EXPECT_EQ(Count(read("track.gpx"), "<trkpt "), 3u);
  EXPECT_EQ(Count(read("week.gpx"), "<trkpt "), 3u);
  EXPECT_EQ(Count(read("old.gpx"), "<trkpt "), 1u);
  EXPECT_EQ(Count(read("track.csv"), "\r\n"), 4u);
  EXPECT_EQ(Count(read("track.geojson"), "\"Point\""), 3u);
  EXPECT_EQ(Count(read("track.kml"), "11.516667,48.117300"), 2u) << "a placemark and the line";
  EXPECT_NE(listed.find("No,Latitude,Longitude,Date,Time\n"
                        "1,48.117300,11.516667,1994/03/23,12:00:00\n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("3 points\n"), std::string::npos) << listed;
}

}  // namespace
}  // namespace fileout2gpx_test
