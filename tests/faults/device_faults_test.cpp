// Devices that fail under the running program: the serial line hanging up,
// a log that cannot be created, a named pipe whose reader takes no more, a
// log over its size limit, a full disk, and a second monitor that wants the
// same port. After each failure the terminal is
// restored, a message names the device and the reason, the exit status is not
// 0, and FILEOUT.TXT holds whole records only, every one the program was seen
// to handle before the failure among them.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "platform/posix/unique_fd.h"

namespace {

using faults::FaultMonitor;
using faults::Launch;

constexpr int kNobody = 65534;

// The program ended by itself with status 1, the terminal restored, and
// printed a message holding each of `words`.
void ExpectFailedWith(FaultMonitor& m, const std::vector<std::string>& words) {
  auto& t = m.Terminal();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running\n" << m.Screen().Dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 1);
  const std::string message = faults::AfterRestore(t);
  testing::Test::RecordProperty("message", message);
  for (const auto& w : words) EXPECT_NE(message.find(w), std::string::npos) << message;
  EXPECT_EQ(faults::NotRestored(t, m.Screen()), "");
}

// The log as messages name it: by its absolute path.
std::string LogShown(const FaultMonitor& m) {
  return (std::filesystem::canonical(m.Folder()) / "FILEOUT.TXT").string();
}

// --- The serial line hangs up --------------------------------------------------

struct HangUp {
  const char* name;
  bool midRun;  // while a burst is arriving; otherwise in the middle of a sentence
};

void PrintTo(const HangUp& h, std::ostream* os) {
  *os << h.name;
}

class HangUpTest : public testing::TestWithParam<HangUp> {};

TEST_P(HangUpTest, EndsWithAMessageNamingThePortAndKeepsTheLogWhole) {
  const auto sentences = faults::FixSentences(2000);
  const auto records = faults::RecordsOf(sentences);
  FaultMonitor m;
  m.StartOnSerial();
  const std::string path = m.Serial().SlavePath();

  // Seen handled: these must all be in the log.
  constexpr std::size_t kSeen = 20;
  ASSERT_TRUE(m.Send(faults::Joined(sentences, 0, kSeen)));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  ASSERT_EQ(m.WaitForScreen(), "");
  if (GetParam().midRun) {
    // Half the burst goes out; the line drops while the program reads it.
    for (std::size_t i = kSeen; i < sentences.size() / 2; i += 50)
      ASSERT_TRUE(m.Send(faults::Joined(sentences, i, i + 50)));
  } else {
    ASSERT_TRUE(m.Send(sentences[kSeen].substr(0, 30)));
    ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  }
  // The fix on the screen, which goes with the screen and must be printed.
  std::vector<std::string> fixRows;
  if (!GetParam().midRun) {
    for (int row : {10, 12, 13}) {
      // Row 10 beyond the time (column 31) shows the logo.
      std::string text = m.Terminal().Text(row, 1, row == 10 ? 31 : 80);
      text.erase(text.find_last_not_of(' ') + 1);
      fixRows.push_back("  " + text + "\r\n");  // the terminal ends lines with CR LF
    }
    ASSERT_EQ(fixRows[0].rfind("  Data=", 0), 0u) << m.Screen().Dump();
  }
  m.Serial().Close();

  std::vector<std::string> words = {"serial port " + path + " hung up",
                                    "the last fix on the screen:\r\n", "  Stato del GPS=OK\r\n",
                                    "plug the receiver back in"};
  words.insert(words.end(), fixRows.begin(), fixRows.end());
  ExpectFailedWith(m, words);
  const auto whole = faults::WholeRecordPrefix(m.LogFile(), records);
  ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record";
  EXPECT_GE(*whole, kSeen);
  if (!GetParam().midRun) {
    EXPECT_EQ(*whole, kSeen) << "the cut sentence is not logged";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, HangUpTest,
                         testing::Values(HangUp{"MidSentence", false}, HangUp{"MidRun", true}),
                         [](const testing::TestParamInfo<HangUp>& info) {
                           return std::string(info.param.name);
                         });

// --- The log cannot be created -----------------------------------------------

struct Unwritable {
  const char* name;
  const char* reason;   // strerror's text
  const char* warning;  // the reason start-up foresees on row 19, or nothing
};

// Row 19 names the log, by its absolute path or the end of it after "...",
// the reason, and F1.
void ExpectWarning(FaultMonitor& m, const std::string& reason) {
  std::string row = m.Screen().Text(19, 1, 80);
  row.erase(row.find_last_not_of(' ') + 1);
  const std::string start = "Cannot write ", end = ": " + reason + "; F1 turns saving off";
  ASSERT_GT(row.size(), start.size() + end.size()) << m.Screen().Dump();
  EXPECT_EQ(row.substr(0, start.size()), start) << row;
  EXPECT_EQ(row.substr(row.size() - end.size()), end) << row;
  std::string path = row.substr(start.size(), row.size() - start.size() - end.size());
  if (path.rfind("...", 0) == 0) path.erase(0, 3);
  const std::string whole = LogShown(m);
  EXPECT_TRUE(path.size() >= 11 && whole.size() >= path.size() &&
              whole.compare(whole.size() - path.size(), path.size(), path) == 0)
      << row << "\nnot the end of " << whole;
}

void PrintTo(const Unwritable& u, std::ostream* os) {
  *os << u.name;
}

class UnwritableLogTest : public testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableLogTest, TheFirstFixEndsTheProgramWithAMessage) {
  const std::string name = GetParam().name;
  Launch launch;
  // A read-only folder stops only users other than root: as root, the
  // program runs as nobody for this case.
  const bool asNobody = name == "ReadOnlyFolder" && ::geteuid() == 0;
  if (asNobody) {
    if (::access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "running as root and setpriv (util-linux) is missing: a read-only folder "
                      "cannot stop root";
    launch.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  FaultMonitor m(launch);
  const auto folder = m.Folder();
  if (name == "LogIsAFolder") {
    std::filesystem::create_directory(folder / "FILEOUT.TXT");
  } else if (name == "PipeWithoutReader") {
    ASSERT_EQ(::mkfifo((folder / "FILEOUT.TXT").c_str(), 0644), 0) << std::strerror(errno);
  } else if (name == "LinkIntoAMissingFolder") {
    std::filesystem::create_symlink("missing/FILEOUT.TXT", folder / "FILEOUT.TXT");
  } else {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0) << std::strerror(errno);
    if (asNobody) {
      ASSERT_EQ(::chown(m.Serial().SlavePath().c_str(), kNobody, kNobody), 0)
          << std::strerror(errno);
    }
  }
  m.StartOnSerial();
  if (GetParam().warning != nullptr) {
    ExpectWarning(m, GetParam().warning);
  } else {
    EXPECT_EQ(m.Screen().Text(19, 1, 80), std::string(80, ' '));
  }
  ASSERT_TRUE(m.Send(faults::FixSentence(1)));
  ExpectFailedWith(m, {"cannot open log file " + LogShown(m) + ": " + GetParam().reason});
  EXPECT_FALSE(std::filesystem::is_regular_file(m.LogPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Logs, UnwritableLogTest,
    testing::Values(Unwritable{"LogIsAFolder", "Is a directory", "Is a directory"},
                    Unwritable{"LinkIntoAMissingFolder", "No such file or directory",
                               "No such file or directory"},
                    // A reader may come before the first fix: not foreseen.
                    Unwritable{"PipeWithoutReader", "No such device or address", nullptr},
                    Unwritable{"ReadOnlyFolder", "Permission denied", "Permission denied"}),
    [](const testing::TestParamInfo<Unwritable>& info) { return std::string(info.param.name); });

// F1 at the port prompt turns saving off, as the notice offers: the notice
// says so (and F1 again turns it back), F2 there shows the state, the
// answer typed around them opens the port, and the first fix is shown
// without ending the program.
TEST(UnwritableLogF1Test, F1AtThePromptTurnsSavingOffAndTheFixPasses) {
  FaultMonitor m;
  std::filesystem::create_directory(m.Folder() / "FILEOUT.TXT");
  m.Start();
  auto& t = m.Terminal();
  const std::string start = "Cannot write ";
  const std::string on = ": Is a directory; F1 turns saving off",
                    off = ": Is a directory; saving is off      ";
  // The notice's row, from its path's end.
  const auto tail = [&](const std::string& end) {
    return t.WaitUntil([&] {
      m.Screen().Sync();
      const std::string row = m.Screen().Text(19, 1, 80);
      return row.rfind(start, 0) == 0 && row.find("FILEOUT.TXT" + end) != std::string::npos;
    });
  };
  ASSERT_TRUE(tail(on)) << m.Screen().Dump();
  t.SendKeys(e2e::kF1);
  EXPECT_TRUE(tail(off)) << m.Screen().Dump();
  t.SendKeys(e2e::kF1);
  EXPECT_TRUE(tail(on)) << m.Screen().Dump();
  const std::string path = m.Serial().SlavePath();
  t.SendKeys(path.substr(0, 3));
  t.SendKeys(e2e::kF1);
  EXPECT_TRUE(tail(off)) << m.Screen().Dump();
  t.SendKeys(e2e::kF2);
  EXPECT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 0 ")) << m.Screen().Dump();
  m.Answer(path.substr(3));
  ASSERT_TRUE(t.WaitForText(22, 42, e2e::kWaitingLine)) << m.Screen().Dump();
  ASSERT_TRUE(m.Serial().Write(faults::FixSentence(1)));
  EXPECT_TRUE(t.WaitForText(10, 52, "SALVATAGGIO DATI NON ATTIVO")) << m.Screen().Dump();
  EXPECT_TRUE(t.Running()) << faults::AfterRestore(t);
  EXPECT_EQ(e2e::EndWithEscape(t), "");
  EXPECT_TRUE(std::filesystem::is_directory(m.LogPath()));
}

TEST(PipeLogTest, ANamedPipeWithAReaderGetsEveryRecord) {
  FaultMonitor m;
  ASSERT_EQ(::mkfifo(m.LogPath().c_str(), 0644), 0) << std::strerror(errno);
  platform::UniqueFd reader(::open(m.LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader) << std::strerror(errno);
  m.StartOnSerial();
  ASSERT_TRUE(m.Send(faults::Joined(faults::FixSentences(3), 0, 3)));
  ASSERT_TRUE(m.Sync()) << faults::AfterRestore(m.Terminal()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  std::string got(4096, '\0');
  const ssize_t n = ::read(reader.Get(), got.data(), got.size());
  reader.Reset();
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, m.Model().Log());
  EXPECT_TRUE(m.Terminal().Running()) << faults::AfterRestore(m.Terminal());
}

// A named pipe whose reader holds it open but reads no more: the pipe is
// full, so the next record cannot go in. That fails the log like any other
// failure; the program neither waits for the reader nor ignores a stop
// signal meanwhile.
struct StuckReader {
  const char* name;
  bool terminate;  // SIGTERM right after the fix
};

void PrintTo(const StuckReader& s, std::ostream* os) {
  *os << s.name;
}

class StuckPipeTest : public testing::TestWithParam<StuckReader> {};

TEST_P(StuckPipeTest, AFullPipeFailsTheLogAndNeverHangsTheProgram) {
  FaultMonitor m;
  ASSERT_EQ(::mkfifo(m.LogPath().c_str(), 0644), 0) << std::strerror(errno);
  // Held open until the end of the test, reading nothing.
  const platform::UniqueFd reader(::open(m.LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader) << std::strerror(errno);
  platform::UniqueFd filler(::open(m.LogPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(filler) << std::strerror(errno);
  const std::string block(4096, 'x');
  while (::write(filler.Get(), block.data(), block.size()) > 0) {
  }
  while (::write(filler.Get(), "x", 1) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
  filler.Reset();

  m.StartOnSerial();
  ASSERT_TRUE(m.Send(faults::FixSentence(1)));
  if (GetParam().terminate) {
    ::kill(m.Terminal().Pid(), SIGTERM);
    auto& t = m.Terminal();
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    // Either the record failed first or the signal ended the program: in
    // good order (143), or, when it came once the program had put the
    // terminal and the signal dispositions back on its way out after the
    // failed record, by the signal's default action.
    if (status->exited) {
      EXPECT_TRUE(status->code == 1 || status->code == 128 + SIGTERM) << status->code;
    } else {
      EXPECT_EQ(status->code, SIGTERM) << "killed by signal " << status->code;
    }
    EXPECT_EQ(faults::NotRestored(t, m.Screen()), "");
  } else {
    ExpectFailedWith(m, {"cannot write log file " + LogShown(m), "reader takes no more",
                         "Resource temporarily unavailable"});
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, StuckPipeTest,
                         testing::Values(StuckReader{"Stopped", false},
                                         StuckReader{"StoppedThenSigterm", true}),
                         [](const testing::TestParamInfo<StuckReader>& info) {
                           return std::string(info.param.name);
                         });

// --- The log over its size limit ---------------------------------------------

struct SizeLimit {
  const char* name;
  int wholeRecords;      // records below the limit
  bool halfARecordMore;  // the limit falls inside the next record
};

void PrintTo(const SizeLimit& s, std::ostream* os) {
  *os << s.name;
}

class FileSizeLimitTest : public testing::TestWithParam<SizeLimit> {};

TEST_P(FileSizeLimitTest, TheRecordThatPassesItIsCutBackAndTheProgramEnds) {
  const SizeLimit& c = GetParam();
  const auto sentences = faults::FixSentences(6);
  const auto records = faults::RecordsOf(sentences);
  const std::size_t length = records[0].size();  // all of the same length
  const std::size_t limit = length * c.wholeRecords + (c.halfARecordMore ? length / 2 : 0);
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
  Launch launch;
  launch.wrapper = {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), "--"};
  FaultMonitor m(launch);
  m.StartOnSerial();
  ASSERT_TRUE(m.Send(faults::Joined(sentences, 0, sentences.size())));
  ExpectFailedWith(m, {LogShown(m), "File too large"});
  if (c.wholeRecords == 0) {
    // The log the first record made and could not write is removed again.
    EXPECT_FALSE(std::filesystem::exists(m.LogPath())) << "an empty log was left behind";
    return;
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(m.LogPath()));
  const std::string log = m.LogFile();
  const auto whole = faults::WholeRecordPrefix(log, records);
  ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record: " << log;
  EXPECT_EQ(*whole, static_cast<std::size_t>(c.wholeRecords));
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitTest,
                         testing::Values(SizeLimit{"Zero", 0, false},
                                         SizeLimit{"AtARecordsEnd", 2, false},
                                         SizeLimit{"InsideARecord", 2, true}),
                         [](const testing::TestParamInfo<SizeLimit>& info) {
                           return std::string(info.param.name);
                         });

// --- The disk full -----------------------------------------------------------

// A 4 KiB memory file system mounted on a folder, unmounted at the end.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const std::filesystem::path& at,
                          const char* options = "size=4k,mode=0755")
      : at_(at) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~TinyFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

TEST(DiskFullTest, ARecordThatDoesNotFitIsCutBackAndTheProgramEnds) {
  constexpr std::size_t kCapacity = 4096;
  const auto sentences = faults::FixSentences(100);
  const auto records = faults::RecordsOf(sentences);
  FaultMonitor m;
  TinyFileSystem disk(m.Folder());
  if (!disk.Mounted())
    GTEST_SKIP() << "cannot mount a small file system here (" << disk.Error()
                 << "); the full device is covered by TheFullDevice";
  m.StartOnSerial();
  ASSERT_TRUE(m.Send(faults::Joined(sentences, 0, sentences.size())));
  ExpectFailedWith(m, {LogShown(m), "No space left on device"});
  const std::string log = m.LogFile();
  const auto whole = faults::WholeRecordPrefix(log, records);
  ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record";
  EXPECT_EQ(*whole, kCapacity / records[0].size()) << "every record that fitted";
}

TEST(DiskFullTest, TheFullDevice) {
  // /dev/full takes nothing: every write fails with ENOSPC.
  FaultMonitor m;
  std::filesystem::create_symlink("/dev/full", m.LogPath());
  m.StartOnSerial();
  ASSERT_TRUE(m.Send(faults::FixSentence(1)));
  ExpectFailedWith(m, {LogShown(m), "No space left on device"});
}

// --- A log that cannot grow ---------------------------------------------------

struct Ungrowable {
  const char* name;
  const char* reason;   // strerror's text, on row 19 and in the message
  std::size_t logSize;  // FILEOUT.TXT's bytes at the start; 0: missing
};

void PrintTo(const Ungrowable& u, std::ostream* os) {
  *os << u.name;
}

class UngrowableLogTest : public testing::TestWithParam<Ungrowable> {};

// Start-up foresees a full file system and a file size limit at the log's
// size; the first fix then fails the log as foreseen, and the log is as it
// was: a full disk leaves no empty FILEOUT.TXT behind.
TEST_P(UngrowableLogTest, IsNamedAtStartUpAndTheLogStaysAsItWas) {
  const Ungrowable& c = GetParam();
  const bool sizeLimit = std::string(c.name) == "SizeLimitAtTheLogsSize";
  Launch launch;
  if (sizeLimit) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
    launch.wrapper = {"/usr/bin/prlimit", "--fsize=" + std::to_string(c.logSize), "--"};
  }
  FaultMonitor m(launch);
  std::optional<TinyFileSystem> disk;
  if (!sizeLimit) {
    disk.emplace(m.Folder());
    if (!disk->Mounted())
      GTEST_SKIP() << "cannot mount a small file system here (" << disk->Error() << ")";
  }
  const std::string before(c.logSize, 'x');
  if (c.logSize > 0) testing_support::WriteFile(m.LogPath(), before);
  if (!sizeLimit) {
    // What room is left goes to another file.
    platform::UniqueFd filler(
        ::open((m.Folder() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(filler) << std::strerror(errno);
    const std::string block(512, 'f');
    while (::write(filler.Get(), block.data(), block.size()) > 0) {
    }
    while (::write(filler.Get(), "f", 1) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
  }
  m.StartOnSerial();
  ExpectWarning(m, c.reason);
  ASSERT_TRUE(m.Send(faults::FixSentence(1)));
  ExpectFailedWith(m, {"cannot write log file " + LogShown(m) + ": " + c.reason});
  if (c.logSize == 0) {
    EXPECT_FALSE(std::filesystem::exists(m.LogPath())) << "an empty log was left behind";
  } else {
    EXPECT_TRUE(m.LogFile() == before) << "the log changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, UngrowableLogTest,
    testing::Values(Ungrowable{"FullFileSystem", "No space left on device", 0},
                    Ungrowable{"FullFileSystemWithALog", "No space left on device", 4096},
                    Ungrowable{"SizeLimitAtTheLogsSize", "File too large", 200}),
    [](const testing::TestParamInfo<Ungrowable>& info) { return std::string(info.param.name); });

// A file system with room for less than a day of records: row 19 says how
// long it lasts, at a fix a second, before the port prompt. A 64 KiB file
// system holds 993 records of 66 bytes: 16 minutes.
TEST(NearlyFullDiskTest, HowLongTheRoomLastsIsNamedAtStartUp) {
  FaultMonitor m;
  TinyFileSystem disk(m.Folder(), "size=64k,mode=0755");
  if (!disk.Mounted())
    GTEST_SKIP() << "cannot mount a small file system here (" << disk.Error() << ")";
  m.StartOnSerial();
  const std::string notice =
      "Disk nearly full: room for FILEOUT.TXT for about 16 minutes at a fix a second";
  EXPECT_EQ(m.Screen().Text(19, 1, 80), notice + std::string(80 - notice.size(), ' '))
      << m.Screen().Dump();
  ASSERT_TRUE(m.Send(faults::Joined(faults::FixSentences(3), 0, 3)));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForLog(), m.Model().Log());
  EXPECT_EQ(faults::EndWithEscape(m), "");
}

// --- Two monitors on one port --------------------------------------------------

TEST(TwoMonitorsTest, TheSecondFailsAtOnceAndTheFirstKeepsEveryByte) {
  const auto sentences = faults::FixSentences(30);
  FaultMonitor first;
  first.StartOnSerial();
  ASSERT_TRUE(first.Send(faults::Joined(sentences, 0, 10)));
  ASSERT_TRUE(first.Sync()) << first.Screen().Dump();

  FaultMonitor second;
  second.Start();
  second.Answer(first.Serial().SlavePath());
  // Bytes on the line while the second one tries the port.
  ASSERT_TRUE(first.Send(faults::Joined(sentences, 10, 20)));
  ExpectFailedWith(second, {first.Serial().SlavePath(), "in use"});

  ASSERT_TRUE(first.Send(faults::Joined(sentences, 20, 30)));
  ASSERT_TRUE(first.Sync()) << first.Screen().Dump();
  EXPECT_EQ(first.WaitForScreen(), "") << first.Screen().Dump();
  EXPECT_EQ(first.Model().Logged(), 30);
  EXPECT_TRUE(first.LogFile() == first.Model().Log())
      << "FILEOUT.TXT differs from the model's records";
  ASSERT_TRUE(first.Terminal().Running());
  EXPECT_EQ(faults::EndWithEscape(first), "");
}

}  // namespace
