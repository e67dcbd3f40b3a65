// The program as users run it: options, inputs, outputs and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "support/test_support.h"

namespace fileout2gpx_test {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// One record of eleven fields, 63 bytes long. It ends with ";" and no line end, so records can be
// joined by plain concatenation, as the tests below do.
const std::string kGood = "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;";
// Differs from kGood in the status field alone, so a skipped record can be put down to the V.
const std::string kNoFix = "GPRMC;123519;V;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;";
// The position follows from kGood: 48 + 7.038 / 60 = 48.1173 and 11 + 31 / 60 = 11.51666667. The
// fields of the record come after the converted columns as they were logged, and the row ends with
// CR LF. A change to kGood must be carried over here.
const std::string kGoodCsvRow =
    "1994-03-23T12:35:19Z,48.11730000,11.51666667,22.4,84.4,3.1,,"
    "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,,\r\n";

// A text shorter than the prefix gives false rather than an exception, since compare clamps the
// length at the end of the text.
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
  // The version macro is joined to its neighbours by the preprocessor's string concatenation, so
  // the build must define it as a quoted string.
  EXPECT_EQ(version.out, "fileout2gpx " FILEOUT2GPX_EXPECTED_VERSION "\n");
}

TEST(Cli, BadOptionsExitWithStatus2) {
  // Each message stands for the first line of standard error; the loop adds the second line, which
  // is the same for every case.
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
    // A good log is offered on standard input and in the file too, so a program that went on after
    // the bad option would have something to convert, and the check for empty output would catch
    // it.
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
  // Guards the comparisons below: if the plain spelling wrote nothing, the other spellings could
  // match it by writing nothing as well.
  ASSERT_NE(csv.find("GPRMC"), std::string::npos);
  struct Case {
    const char* legend;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // The expected text comes from the program's own output for the full option names, so these
  // cases check the parsing and not the formats. "--geo" is long enough to be told from --gpx,
  // unlike "--g" in the test above.
  const std::vector<Case> cases = {
      {"abbreviated long options", {"--geo", "--out=out", "log"}, geojson},
      {"abbreviation with a separate value", {"--c", "--outp", "out", "log"}, csv},
      {"options after the files", {"log", "--csv", "-o", "out"}, csv},
      {"-- then a name that starts with -", {"--csv", "-oout", "--", "-log"}, csv},
  };
  // Without "--" this name would be read as options, so the last case needs a real file that is
  // called so.
  WriteFile(dir.path() / "-log", kGood);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // Removed before each run, so that a case that writes nothing cannot pass on the output of the
    // one before it.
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
  // The good file comes before the missing one to show that its records are held back until the
  // later name has been tried. A folder can be opened for reading on Linux and fails at the first
  // read, hence "cannot read" there and "cannot open" for the missing file.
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
  // Removing a file needs write permission on its folder, not on the file, so the temporary folder
  // can still be emptied afterwards.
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
  // The status depends on whether at least one record was written: skipped records beside a good
  // one still give 0, while a log with none that is usable gives 1. The singular "1 record" is
  // part of what is checked.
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
    // Warnings about skipped records come first, so only the end of the text is compared. The size
    // is asserted beforehand because the subtraction below would wrap on a shorter text and substr
    // would throw.
    ASSERT_GE(result.err.size(), c.errTail.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - c.errTail.size()), c.errTail);
    EXPECT_TRUE(StartsWith(result.out, "time,latitude,")) << "the document is written anyway";
  }
}

TEST(Cli, ReadsStandardInputWhenNoFileOrDashIsNamed) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  // An empty log gives the header row alone, which spares the test from repeating the column
  // names.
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
  // The inputs are converted in the order of the arguments under a single header. The warning
  // expected for the third one says byte 0, so offsets count from the start of each input and not
  // from the start of the whole run.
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
  // Makes sure that the reference run produced a point, as two outputs without any would match
  // each other too.
  ASSERT_NE(expected.find("<trkpt"), std::string::npos);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-o", "out.gpx", "log"},
        std::vector<std::string>{"-oout.gpx", "log"},
        std::vector<std::string>{"log", "--output=out.gpx"},
        std::vector<std::string>{"--output", "out.gpx", "--", "log"}}) {
    SCOPED_TRACE(arguments[0]);
    // The old text is put back for each spelling, so a run that leaves the file alone or appends
    // to it fails the comparison.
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
  // The dash must not be taken for a file name.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "-"));
}

TEST(Cli, RefusesToOverwriteAnInput) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  // The two spellings differ on purpose: "./log" and "log" are the same file, so comparing the
  // names as text would not notice it. The log must survive, since opening it for output could
  // empty it before it was read.
  ProgramResult result = RunProgram(Fileout2gpx(), {"-o", "./log", "log"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "fileout2gpx: cannot write ./log: it is also an input\n");
  EXPECT_EQ(ReadFile(dir.path() / "log"), kGood);
}

TEST(Cli, OutputThatCannotBeCreatedExitsWithStatus2) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  ProgramResult missing = RunProgram(Fileout2gpx(), {"-o", "no/such/out.gpx", "log"}, dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "fileout2gpx: cannot create no/such/out.gpx: No such file or directory\n");
  // The missing folders on the way to the output are not made for the user.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST(Cli, OutputInAFolderThatCannotBeWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may write in any folder";
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  std::filesystem::create_directory(dir.path() / "locked");
  WriteFile(dir.path() / "locked" / "out.gpx", "old track");
  // Reading and entering the folder stay allowed while creating files in it does not. The old
  // out.gpx is itself writable, so the refusal comes from the folder, where a replacement file
  // would have to be made. The message must still name the file that the user asked for.
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
  ProgramResult result = RunProgram(Fileout2gpx(), {"-o", "locked/out.gpx", "log"}, dir.path());
  // Full access is given back before the checks, so that the folder can be cleaned up whatever
  // their outcome.
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_all);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "fileout2gpx: cannot create locked/out.gpx: Permission denied\n");
  EXPECT_EQ(ReadFile(dir.path() / "locked" / "out.gpx"), "old track");
}

// The names in a folder, sorted, but the files that RunProgram keeps there.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  // Other names that begin with a dot are kept, because a temporary output left behind would have
  // one. The list is sorted since directory_iterator promises no order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != ".stdin" && name != ".stdout" && name != ".stderr") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A track that cannot be written in full is reported in one message naming
// the output and the system's reason: no word about the input, which is
// intact, and no count of records, which did not all get there. A file of -o
// keeps what it held, and no temporary file stays behind.
TEST(Cli, AnOutputThatFailsIsReportedAloneAndLeavesNoPartialFile) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full to fill";
  struct Case {
    const char* legend;
    std::vector<std::string> arguments;
    std::string message;
    bool existing;  // out.gpx holds an old track before the run
    ChildSetup setup;
  };
  ChildSetup diskFull;
  diskFull.maxFileSize = 512;  // less than the head and one point of GPX
  ChildSetup sizeLimit = diskFull;
  sizeLimit.fileSizeSignal = true;
  ChildSetup stdoutFull;
  stdoutFull.standardOutput = full;
  ChildSetup stdoutClosed;
  stdoutClosed.closed = {1};
  const std::vector<Case> cases = {
      {"-o over a file, the disk full",
       {"-o", "out.gpx", "log"},
       "cannot write out.gpx: File too large",
       true,
       diskFull},
      {"-o a new file, the disk full",
       {"-o", "out.gpx", "log"},
       "cannot write out.gpx: File too large",
       false,
       diskFull},
      {"-o over a file, a file-size limit whose SIGXFSZ ends programs",
       {"-o", "out.gpx", "log"},
       "cannot write out.gpx: File too large",
       true,
       sizeLimit},
      {"-o /dev/full",
       {"-o", "/dev/full", "log"},
       "cannot write /dev/full: No space left on device",
       false,
       {}},
      {"standard output on /dev/full",
       {"log"},
       "cannot write standard output: No space left on device",
       false,
       stdoutFull},
      {"standard output closed",
       {"log"},
       "cannot write standard output: Bad file descriptor",
       false,
       stdoutClosed},
      {"-o - with standard output closed",
       {"-o", "-", "log"},
       "cannot write standard output: Bad file descriptor",
       false,
       stdoutClosed},
  };
  // One record, whose track fails at the last flush, and a log longer than a
  // read, whose track fails in the middle of the input.
  std::string longLog;
  for (int i = 0; i < 6000; ++i) longLog += kGood;
  TempDir dir;
  for (const std::string& log : {kGood, longLog}) {
    WriteFile(dir.path() / "log", log);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.legend) + (log.size() > kGood.size() ? ", long log" : ""));
      std::filesystem::remove(dir.path() / "out.gpx");
      if (c.existing) WriteFile(dir.path() / "out.gpx", "old track");
      ProgramResult result = RunProgram(Fileout2gpx(), c.arguments, dir.path(), "", c.setup);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "fileout2gpx: " + c.message + "\n");
      const std::vector<std::string> expected =
          c.existing ? std::vector<std::string>{"log", "out.gpx"} : std::vector<std::string>{"log"};
      EXPECT_EQ(FilesIn(dir.path()), expected);
      if (c.existing) {
        EXPECT_EQ(ReadFile(dir.path() / "out.gpx"), "old track");
      }
    }
  }
  ::close(full);
  ProgramResult version = RunProgram(Fileout2gpx(), {"--version"}, dir.path(), "", stdoutClosed);
  EXPECT_EQ(version.status, 2);
  EXPECT_EQ(version.err, "fileout2gpx: cannot write standard output: Bad file descriptor\n");
}

// The file of -o is replaced whole, by a file of the same permissions; a
// symbolic link stays and its target is replaced.
TEST(Cli, OFileIsReplacedWithItsPermissionsAndLinks) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  const std::string expected = RunProgram(Fileout2gpx(), {"log"}, dir.path()).out;
  ASSERT_NE(expected.find("<trkpt"), std::string::npos);
  namespace fs = std::filesystem;
  // status() follows symbolic links, so for a link this would be the mode of its target. The mask
  // leaves just the permission bits to compare.
  const auto modeOf = [&](const char* name) {
    return fs::status(dir.path() / name).permissions() & fs::perms::mask;
  };

  WriteFile(dir.path() / "out.gpx", "old track");
  // This is mode 0640, which differs from the 0644 that a new file gets under the common umask
  // 022. A replacement that merely took the default mode would be noticed there.
  fs::permissions(dir.path() / "out.gpx",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ProgramResult replaced = RunProgram(Fileout2gpx(), {"-o", "out.gpx", "log"}, dir.path());
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(ReadFile(dir.path() / "out.gpx"), expected);
  EXPECT_EQ(modeOf("out.gpx"),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The umask can be read only by setting it, so it is set to some value and put back at once.
  const mode_t umask = ::umask(022);
  ::umask(umask);
  ProgramResult created = RunProgram(Fileout2gpx(), {"-o", "new.gpx", "log"}, dir.path());
  EXPECT_EQ(created.status, 0) << created.err;
  // A new output gets the mode of any ordinarily created file: with umask 022, 0666 becomes 0644.
  // The tighter mode that temporary files usually have must not remain on it.
  EXPECT_EQ(modeOf("new.gpx"), static_cast<fs::perms>(0666 & ~umask));

  fs::create_symlink("out.gpx", dir.path() / "link.gpx");
  // The target does not exist yet, but its folder is made on the next line. A link's target is
  // relative to the folder of the link, so the track must appear as sub/made.gpx.
  fs::create_symlink("sub/made.gpx", dir.path() / "dangling.gpx");
  fs::create_directory(dir.path() / "sub");
  // The runs above left the expected track in out.gpx; without the old text the case of link.gpx
  // would pass even if nothing were written.
  WriteFile(dir.path() / "out.gpx", "old track");
  for (const char* link : {"link.gpx", "dangling.gpx"}) {
    SCOPED_TRACE(link);
    ProgramResult linked = RunProgram(Fileout2gpx(), {"-o", link, "log"}, dir.path());
    EXPECT_EQ(linked.status, 0) << linked.err;
    // is_symlink looks at the link itself, while reading the file below goes through it, so the
    // two checks cover the link and its target.
    EXPECT_TRUE(fs::is_symlink(dir.path() / link));
    EXPECT_EQ(ReadFile(dir.path() / link), expected);
  }
  // Listing both folders also shows that no temporary file was left, neither beside the links nor
  // beside their targets.
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"dangling.gpx", "link.gpx", "log",
                                                           "new.gpx", "out.gpx", "sub"}));
  EXPECT_EQ(FilesIn(dir.path() / "sub"), std::vector<std::string>{"made.gpx"});
}

// Whether the program ends within `limit`; it is left to be collected.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Every signal that ends the program while the track goes to its temporary
// file: the program removes the file and ends by the signal; the file of -o
// keeps its old track.
TEST(Cli, ASignalWhileWritingLeavesNoTemporaryFile) {
  struct Case {
    const char* legend;
    int signal;
    bool crash;  // ends the program where it stands
  };
  const Case cases[] = {
      {"Ctrl-C", SIGINT, false},
      {"kill's SIGTERM", SIGTERM, false},
      {"a hang-up", SIGHUP, false},
      {"Ctrl-\\", SIGQUIT, false},
      {"a pipe without a reader", SIGPIPE, false},
      {"an alarm", SIGALRM, false},
      {"SIGUSR1", SIGUSR1, false},
      {"SIGUSR2", SIGUSR2, false},
      {"SIGPOLL", SIGPOLL, false},
      {"a virtual timer", SIGVTALRM, false},
      {"a profiling timer", SIGPROF, false},
      {"the CPU time limit", SIGXCPU, false},
#ifdef SIGPWR
      {"a power failure", SIGPWR, false},
#endif
      {"an abort, as an uncaught exception makes", SIGABRT, true},
      {"a segmentation fault", SIGSEGV, true},
      {"a bus error", SIGBUS, true},
      {"an arithmetic fault", SIGFPE, true},
      {"an illegal instruction", SIGILL, true},
      {"a trap", SIGTRAP, true},
      {"a bad system call", SIGSYS, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.legend) + " (" + ::strsignal(c.signal) + ")");
    WriteFile(dir.path() / "out.gpx", "old track");
    int log[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    ChildSetup setup;
    setup.standardInput = log[0];
    StartedProgram started = StartProgram(Fileout2gpx(), {"-o", "out.gpx"}, dir.path(), "", setup);
    ::close(log[0]);
    // The program waits for the rest of the log, its temporary file open.
    ASSERT_EQ(::write(log[1], kGood.data(), kGood.size()), static_cast<ssize_t>(kGood.size()));
    bool temporary = false;
    for (int i = 0; i < 500 && !temporary; ++i) {
      for (const std::string& name : FilesIn(dir.path()))
        temporary = temporary || name.starts_with(".out.gpx.");
      if (!temporary) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(temporary) << "no temporary file beside out.gpx";
    ::kill(started.pid, c.signal);
    const bool ended = EndsWithin(started.pid, std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "the signal did not end the program";
    if (!ended) ::kill(started.pid, SIGKILL);
    ProgramResult result = FinishProgram(started);
    ::close(log[1]);
    if (c.crash && kSanitized && result.signal == 0) {
      // The sanitizer's handler, which comes after the program's, reports
      // the crash and exits.
      EXPECT_NE(result.status, 0) << result.err;
    } else {
      EXPECT_EQ(result.signal, c.signal) << result.err;
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"out.gpx"});
    EXPECT_EQ(ReadFile(dir.path() / "out.gpx"), "old track");
  }
}

// Standard error on a pipe whose reader has gone (2>&1 | head -1): the
// warnings raise SIGPIPE, which ends the program as by default, without
// leaving the temporary file.
TEST(Cli, AStandardErrorWithoutReaderLeavesNoTemporaryFile) {
  TempDir dir;
  // Warnings enough to fill the buffer of standard error many times over.
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "GPRMC;bad;" + kGood;
  WriteFile(dir.path() / "log", log);
  WriteFile(dir.path() / "out.gpx", "old track");
  int error[2];
  ASSERT_EQ(::pipe2(error, O_CLOEXEC), 0);
  ::close(error[0]);
  ChildSetup setup;
  setup.standardError = error[1];
  ProgramResult result = RunProgram(Fileout2gpx(), {"-o", "out.gpx", "log"}, dir.path(), "", setup);
  ::close(error[1]);
  EXPECT_EQ(result.signal, SIGPIPE);
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"log", "out.gpx"}));
  EXPECT_EQ(ReadFile(dir.path() / "out.gpx"), "old track");
}

// Standard error in a pipe that nobody reads (2>&1 | a pager not reading)
// holds the program in a write once the pipe is full: Ctrl-C still ends it,
// and the temporary file goes.
TEST(Cli, AStandardErrorNobodyReadsDoesNotHoldOffCtrlC) {
  TempDir dir;
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "GPRMC;bad;" + kGood;
  WriteFile(dir.path() / "log", log);
  WriteFile(dir.path() / "out.gpx", "old track");
  int error[2];
  ASSERT_EQ(::pipe2(error, O_CLOEXEC), 0);
  ChildSetup setup;
  setup.standardError = error[1];
  StartedProgram started =
      StartProgram(Fileout2gpx(), {"-o", "out.gpx", "log"}, dir.path(), "", setup);
  ::close(error[1]);
  // The pipe full but for less than a line: the program waits in its write.
  const int full = ::fcntl(error[0], F_GETPIPE_SZ) - 256;
  int queued = 0;
  for (int i = 0; i < 1000 && queued < full; ++i) {
    ::ioctl(error[0], FIONREAD, &queued);
    if (queued < full) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(queued, full) << "the warnings did not fill standard error";
  ::kill(started.pid, SIGINT);
  const bool ended = EndsWithin(started.pid, std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "Ctrl-C did not end the program";
  if (!ended) ::kill(started.pid, SIGKILL);
  ProgramResult result = FinishProgram(started);
  ::close(error[0]);
  if (ended) {
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"log", "out.gpx"}));
  }
  EXPECT_EQ(ReadFile(dir.path() / "out.gpx"), "old track");
}

// Written directly, a FIFO that nobody reads holds the program in its write:
// a signal still ends it at once.
TEST(Cli, ASignalEndsAWriteToAFifoThatNobodyReads) {
  TempDir dir;
  std::string log;
  for (int i = 0; i < 2000; ++i) log += kGood;  // far more track than a FIFO holds
  WriteFile(dir.path() / "log", log);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  // Open for reading and writing: the program's open does not wait, and nothing is read.
  const int fifo = ::open((dir.path() / "fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  StartedProgram started = StartProgram(Fileout2gpx(), {"-o", "fifo", "log"}, dir.path(), "", {});
  int queued = 0;
  for (int i = 0; i < 1000 && queued < 4096; ++i) {
    ::ioctl(fifo, FIONREAD, &queued);
    if (queued < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(queued, 4096) << "the program wrote nothing into the FIFO";
  ::kill(started.pid, SIGTERM);
  const bool ended = EndsWithin(started.pid, std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "SIGTERM did not end the program";
  if (!ended) ::kill(started.pid, SIGKILL);
  ProgramResult result = FinishProgram(started);
  ::close(fifo);
  if (ended) {
    EXPECT_EQ(result.signal, SIGTERM);
  }
}

// What is no regular file is written as it is: renaming over a FIFO or over
// the file behind /dev/stdout would replace its name, not write to it.
TEST(Cli, OFifoAndDevStdoutAreWrittenDirectly) {
  TempDir dir;
  WriteFile(dir.path() / "log", kGood);
  const std::string expected = RunProgram(Fileout2gpx(), {"log"}, dir.path()).out;
  // Nothing is read until the run has ended, so a track larger than the FIFO would leave the
  // program and the test waiting for each other.
  ASSERT_LT(expected.size(), 4096u) << "the track must fit in the FIFO";

  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  // The reading side must be open first, or the program's open for writing would wait for it.
  // O_NONBLOCK lets this open return although there is no writer yet.
  const int reader = ::open((dir.path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ProgramResult fifo = RunProgram(Fileout2gpx(), {"-o", "fifo", "log"}, dir.path());
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  // Twice the limit asserted above, so one read can take the whole track. A failed read leaves an
  // empty text, which then fails the comparison.
  std::string got(8192, '\0');
  const ssize_t n = ::read(reader, got.data(), got.size());
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::close(reader);
  EXPECT_EQ(got, expected);
  // A temporary file renamed to this name would have turned it into a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "fifo"));

  // Standard output appends to a file that holds a line already.
  const std::filesystem::path shared = dir.path() / "shared.txt";
  WriteFile(shared, "a line before\n");
  // Opened for appending, as a shell does for ">>", so the track must land after the line that is
  // there.
  const int appending = ::open(shared.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  ChildSetup setup;
  setup.standardOutput = appending;
  ProgramResult viaStdout =
      RunProgram(Fileout2gpx(), {"-o", "/dev/stdout", "log"}, dir.path(), "", setup);
  ::close(appending);
  EXPECT_EQ(viaStdout.status, 0) << viaStdout.err;
  EXPECT_EQ(ReadFile(shared), "a line before\n" + expected);
  // No temporary file may remain beside either of the two targets.
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"fifo", "log", "shared.txt"}));
}

// File names come from the user's folders: one that holds terminal controls
// is shown escaped wherever a message names it.
TEST(Cli, FileNamesInMessagesAreEscaped) {
  TempDir dir;
  // ESC ]0; up to BEL sets the title of a terminal, and ESC [2J clears its screen. In the text
  // shown, each control byte becomes \x and two upper-case hex digits, while the printable
  // characters stay as they are.
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
  const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J";
  WriteFile(dir.path() / hostile, kNoFix + kGood);
  ProgramResult warned = RunProgram(Fileout2gpx(), {hostile}, dir.path());
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err, "fileout2gpx: " + shown +
                            ": byte 0: record skipped: status 'V', not A (no valid fix)\n"
                            "fileout2gpx: 1 record written, 1 skipped\n");
  ProgramResult missing = RunProgram(Fileout2gpx(), {"missing" + hostile}, dir.path());
  EXPECT_EQ(missing.err,
            "fileout2gpx: cannot open missing" + shown + ": No such file or directory\n");
  // The input is readable here, so the message is about the output; its folder is missing, and the
  // name is escaped in this message as well.
  ProgramResult output = RunProgram(Fileout2gpx(), {"-o", "no/" + hostile, hostile}, dir.path());
  EXPECT_EQ(output.err, "fileout2gpx: cannot create no/" + shown + ": No such file or directory\n");
  ProgramResult same = RunProgram(Fileout2gpx(), {"-o", hostile, hostile}, dir.path());
  EXPECT_EQ(same.err, "fileout2gpx: cannot write " + shown + ": it is also an input\n");
}

// Started with standard descriptors closed, the program must not let its
// output file become standard error: the warnings would land in the track.
TEST(Cli, ClosedStandardDescriptorsDoNotMixWarningsIntoTheOutput) {
  struct Case {
    const char* legend;
    std::vector<int> closed;
    std::vector<std::string> arguments;
    int status;
  };
  // open returns the lowest free descriptor. With 2 closed and 0 and 1 in use, the next file
  // opened would get number 2, and whatever is written to standard error would go into it.
  const std::vector<Case> cases = {
      {"standard error closed, log on standard input", {2}, {"--csv", "-o", "out"}, 0},
      {"standard input and error closed, log named", {0, 2}, {"--csv", "-o", "out", "log"}, 0},
      {"all three closed, log named", {0, 1, 2}, {"--csv", "-o", "out", "log"}, 0},
      {"standard input closed: an empty log", {0}, {"--csv", "-o", "out"}, 1},
  };
  TempDir dir;
  // More warnings than a buffer holds, so that they are written while converting.
  std::string log;
  // These records yield warnings but no rows, so the expected output is the header and one row.
  // Any warning text that strays into the file breaks the comparison.
  for (int i = 0; i < 2000; ++i) log += kNoFix;
  log += kGood;
  WriteFile(dir.path() / "log", log);
  const std::string expected = RunProgram(Fileout2gpx(), {"--csv", "log"}, dir.path()).out;
  // The header alone, which is what the last case must produce: a closed standard input counts as
  // a log without records and gives status 1.
  const std::string empty = RunProgram(Fileout2gpx(), {"--csv"}, dir.path()).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::filesystem::remove(dir.path() / "out");
    ChildSetup setup;
    setup.closed = c.closed;
    // The log is handed over on standard input in each run; where a file is named or descriptor 0
    // is closed, the program cannot or need not use it.
    ProgramResult result = RunProgram(Fileout2gpx(), c.arguments, dir.path(), log, setup);
    EXPECT_EQ(result.status, c.status);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "out"));
    EXPECT_EQ(ReadFile(dir.path() / "out"), c.status == 0 ? expected : empty);
  }
}

// Thousands of files are read one after the other, each open only while it is read.
TEST(Cli, ManyMoreFilesThanDescriptors) {
  TempDir dir;
  constexpr int kFiles = 3000;
  std::vector<std::string> arguments = {"--csv"};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "day" + std::to_string(i);
    // The files have the same content, so the rows below check the number of records, not the
    // order of the files.
    WriteFile(dir.path() / name, kGood);
    arguments.push_back(name);
  }
  ChildSetup setup;
  // Far below the 3000 inputs, so holding them open together would fail. An earlier test wants no
  // output when a later input is missing, and the program has to manage both.
  setup.maxOpenFiles = 256;
  ProgramResult result = RunProgram(Fileout2gpx(), arguments, dir.path(), "", setup);
  // With thousands of inputs the error text could be huge, so a failure prints just its beginning.
  EXPECT_EQ(result.status, 0) << result.err.substr(0, 200);
  EXPECT_EQ(result.err, "fileout2gpx: " + std::to_string(kFiles) + " records written, 0 skipped\n");
  const std::string header = RunProgram(Fileout2gpx(), {"--csv"}, dir.path()).out;
  std::string rows;
  for (int i = 0; i < kFiles; ++i) rows += kGoodCsvRow;
  EXPECT_EQ(result.out, header + rows);
}

// Waits until `path` holds `text`, for at most a few seconds.
bool WaitForText(const std::filesystem::path& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path) && ReadFile(path).find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Run with no file at a terminal, the program says what it waits for and how
// to end the input, instead of waiting in silence.
TEST(Cli, TellsHowToEndInputTypedAtATerminal) {
  // A pseudo-terminal lets the test act as the keyboard: what is written to master arrives as
  // typed input on the other side. O_NOCTTY keeps it from becoming the controlling terminal of the
  // test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Access must be granted and the pair unlocked before the terminal side can be opened.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const std::string hint =
      "fileout2gpx: reading the log from standard input (the terminal); end it with Ctrl-D at "
      "the start of a line\n";
  TempDir dir;
  ChildSetup setup;
  setup.standardInput = terminal;
  StartedProgram started = StartProgram(Fileout2gpx(), {"--csv"}, dir.path(), "", setup);
  // The outcome is kept and checked after the program has ended, so a missing hint does not leave
  // it waiting for input. Nothing is typed before this wait is over, which shows that the hint
  // does not depend on input.
  const bool hinted = WaitForText(started.err, hint);
  // Typed: a record, then Ctrl-D to send it without a line end, and Ctrl-D to end.
  const std::string typed = kGood + "\x04\x04";
  EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ProgramResult result = FinishProgram(started);
  EXPECT_TRUE(hinted) << "the hint came before the input was typed";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, hint + "fileout2gpx: 1 record written, 0 skipped\n");
  EXPECT_TRUE(result.out.ends_with(kGoodCsvRow)) << result.out;

  // A named file is read without the hint, a terminal on standard input or not.
  WriteFile(dir.path() / "log", kGood);
  // Nothing more is typed, and the terminal stays open: a program that read it besides the named
  // file would wait here.
  ProgramResult named = RunProgram(Fileout2gpx(), {"--csv", "log"}, dir.path(), "", setup);
  EXPECT_EQ(named.err, "fileout2gpx: 1 record written, 0 skipped\n");
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace fileout2gpx_test
