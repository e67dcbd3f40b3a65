// The program as users run it: options, inputs, outputs and exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/test_support.h"

namespace fileout2gpx_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kGood = "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;";
const std::string kNoFix = "GPRMC;123519;V;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;";
const std::string kGoodCsvRow =
    "1994-03-23T12:35:19Z,48.11730000,11.51666667,22.4,84.4,3.1,,"
    "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,,\r\n";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(Cli, HelpAndVersion) {
  TempDir dir;
  ProgramResult help = RunProgram(Fileout2gpx(), {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(StartsWith(help.out, "Usage: fileout2gpx [--gpx | --csv | --geojson] [-o FILE]"))
      << help.out;
  EXPECT_EQ(help.err, "");
  ProgramResult version = RunProgram(Fileout2gpx(), {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "fileout2gpx " FILEOUT2GPX_EXPECTED_VERSION "\n");
}

TEST(Cli, BadOptionsExitWithStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--kml"}, "fileout2gpx: unknown option '--kml'\n"},
      {{"-x", "log"}, "fileout2gpx: unknown option '-x'\n"},
      {{"-o"}, "fileout2gpx: option -o needs a file name\n"},
      {{"--output"}, "fileout2gpx: option --output needs a file name\n"},
      {{"--output="}, "fileout2gpx: option --output needs a file name\n"},
      {{"--gpx", "--csv"}, "fileout2gpx: --gpx and --csv cannot be combined\n"},
      {{"--geojson", "--gpx"}, "fileout2gpx: --geojson and --gpx cannot be combined\n"},
      {{"--csv=yes"}, "fileout2gpx: option --csv takes no value\n"},
      {{"--help=all"}, "fileout2gpx: option --help takes no value\n"},
      {{"--g"}, "fileout2gpx: ambiguous option '--g'\n"},  // --gpx or --geojson
      {{"-hx"}, "fileout2gpx: unknown option '-x'\n"},     // bundled, after a good one
      {{"--outptu=x"}, "fileout2gpx: unknown option '--outptu'\n"},
      // An argument that would retitle the terminal is shown escaped.
      {{"--\x1b]0;owned\x07"}, "fileout2gpx: unknown option '--\\x1B]0;owned\\x07'\n"},
  };
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments[0]);
    ProgramResult result = RunProgram(Fileout2gpx(), arguments, dir.path(), kGood);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, message + "fileout2gpx: try 'fileout2gpx --help' for more information\n");
  }
}

TEST(Cli, AcceptsTheUsualOptionForms) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  const std::string csv = RunProgram(Fileout2gpx(), {"--csv", "log"}, dir.path()).out;
  const std::string geojson = RunProgram(Fileout2gpx(), {"--geojson", "log"}, dir.path()).out;
  ASSERT_NE(csv.find("GPRMC"), std::string::npos);
  struct Case {
    const char* legend;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abbreviated long options", {"--geo", "--out=out", "log"}, geojson},
      {"abbreviation with a separate value", {"--c", "--outp", "out", "log"}, csv},
      {"options after the files", {"log", "--csv", "-o", "out"}, csv},
      {"-- then a name that starts with -", {"--csv", "-oout", "--", "-log"}, csv},
  };
  WriteFile(dir.path() / "-log", kGood);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::filesystem::remove(dir.path() / "out");
    ProgramResult result = RunProgram(Fileout2gpx(), c.arguments, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(dir.path() / "out"), c.expected);
  }
  ProgramResult help = RunProgram(Fileout2gpx(), {"-h"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, RunProgram(Fileout2gpx(), {"--help"}, dir.path()).out);
}

TEST(Cli, UnreadableInputsExitWithStatus2AndNameTheFile) {
  TempDir dir;
  WriteFile(dir.path() / "good", kGood);
  std::filesystem::create_directory(dir.path() / "folder");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"good", "missing"}, "fileout2gpx: cannot open missing: No such file or directory\n"},
      {{"folder"}, "fileout2gpx: cannot read folder: Is a directory\n"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments.back());
    ProgramResult result = RunProgram(Fileout2gpx(), arguments, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "") << "nothing is written before every input is open";
    EXPECT_EQ(result.err, message);
  }
}

TEST(Cli, UnreadableBecauseOfPermissions) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may read any file";
  TempDir dir;
  WriteFile(dir.path() / "locked", kGood);
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
  ProgramResult result = RunProgram(Fileout2gpx(), {"locked"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "fileout2gpx: cannot open locked: Permission denied\n");
}

TEST(Cli, ExitStatusTellsWhetherRecordsWereWritten) {
  struct Case {
    const char* legend;
    std::string log;
    int status;
    std::string errTail;
  };
  const std::vector<Case> cases = {
      {"one good record", kGood, 0, "fileout2gpx: 1 record written, 0 skipped\n"},
      {"good and bad", kNoFix + kGood, 0, "fileout2gpx: 1 record written, 1 skipped\n"},
      {"only status V", kNoFix + kNoFix, 1,
       "fileout2gpx: 0 records written, 2 skipped\nfileout2gpx: no usable record in the input\n"},
      {"empty", "", 1,
       "fileout2gpx: 0 records written, 0 skipped\nfileout2gpx: no usable record in the input\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    WriteFile(dir.path() / "log", c.log);
    ProgramResult result = RunProgram(Fileout2gpx(), {"--csv", "log"}, dir.path());
    EXPECT_EQ(result.status, c.status);
    ASSERT_GE(result.err.size(), c.errTail.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - c.errTail.size()), c.errTail);
    EXPECT_TRUE(StartsWith(result.out, "time,latitude,")) << "the document is written anyway";
  }
}

TEST(Cli, ReadsStandardInputWhenNoFileOrDashIsNamed) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  const std::string header = RunProgram(Fileout2gpx(), {"--csv"}, dir.path(), "").out;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--csv"}, std::vector<std::string>{"--csv", "-"}}) {
    SCOPED_TRACE(arguments.size());
    ProgramResult result = RunProgram(Fileout2gpx(), arguments, dir.path(), kGood);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, header + kGoodCsvRow);
  }
  // Standard input among files, all in one track; warnings name where they come from.
  WriteFile(dir.path() / "bad", kNoFix);
  ProgramResult mixed = RunProgram(Fileout2gpx(), {"--csv", "log", "-", "bad"}, dir.path(), kGood);
  EXPECT_EQ(mixed.status, 0);
  EXPECT_EQ(mixed.out, header + kGoodCsvRow + kGoodCsvRow);
  EXPECT_EQ(mixed.err,
            "fileout2gpx: bad: byte 0: record skipped: status 'V', not A (no valid fix)\n"
            "fileout2gpx: 2 records written, 1 skipped\n");
}

TEST(Cli, WritesToTheFileNamedByO) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  const std::string expected = RunProgram(Fileout2gpx(), {"log"}, dir.path()).out;
  ASSERT_NE(expected.find("<trkpt"), std::string::npos);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-o", "out.gpx", "log"},
        std::vector<std::string>{"-oout.gpx", "log"},
        std::vector<std::string>{"log", "--output=out.gpx"},
        std::vector<std::string>{"--output", "out.gpx", "--", "log"}}) {
    SCOPED_TRACE(arguments[0]);
    WriteFile(dir.path() / "out.gpx", "old contents that must go");
    ProgramResult result = RunProgram(Fileout2gpx(), arguments, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(dir.path() / "out.gpx"), expected);
  }
}

TEST(Cli, ODashIsStandardOutput) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  ProgramResult result = RunProgram(Fileout2gpx(), {"--csv", "-o", "-", "log"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, RunProgram(Fileout2gpx(), {"--csv", "log"}, dir.path()).out);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "-"));
}

TEST(Cli, RefusesToOverwriteAnInput) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  ProgramResult result = RunProgram(Fileout2gpx(), {"-o", "./log", "log"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "fileout2gpx: cannot write ./log: it is also an input\n");
  EXPECT_EQ(ReadFile(dir.path() / "log"), kGood);
}

TEST(Cli, OutputThatCannotBeWrittenExitsWithStatus2) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  ProgramResult missing = RunProgram(Fileout2gpx(), {"-o", "no/such/out.gpx", "log"}, dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "fileout2gpx: cannot create no/such/out.gpx: No such file or directory\n");
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";
  ProgramResult full = RunProgram(Fileout2gpx(), {"-o", "/dev/full", "log"}, dir.path());
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err,
            "fileout2gpx: cannot write /dev/full: No space left on device\n"
            "fileout2gpx: 1 record written, 0 skipped\n");
}

}  // namespace
}  // namespace fileout2gpx_test
