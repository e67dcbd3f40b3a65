// The record log on real files in a temporary folder.
#include "rmc/record_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <filesystem>

#include "platform/device_error.h"
#include "platform/posix/posix_file_store.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Members are built in the order they are declared: the folder must exist before the store takes
// its path, and the store and the field table before the log that works on both.
struct Rig {
  TempDir dir;
  platform::PosixFileStore files{dir.path().string()};
  rmc::FieldTable fields;
  rmc::RecordLog log{files, fields};

  // SplitFields leaves the texts in the shared table and hands on only the field count, so the
  // split has to come right before the append.
  void Append(const std::string& body) { log.AppendRecord(fields.SplitFields(body)); }
  std::string Content() const { return ReadFile(dir.path() / "FILEOUT.TXT"); }
};

// "GPRMC,1,A,x" splits into four fields; three are written, each with its semicolon, and x is
// dropped. "GPRMC,,A,," has five, the last one empty, so two NULLs remain.
TEST(RecordLog, RecordsAreFieldsButTheLastEachWithASemicolon) {
  struct Case {
    const char* legend;
    std::vector<std::string> bodies;
    std::string file;
  } cases[] = {
      {"the twelve-field example",
       {"GPRMC,t,A,la,N,lo,E,s,c,d,m,W"},
       "GPRMC;t;A;la;N;lo;E;s;c;d;m;"},
      {"two records follow each other directly",
       {"GPRMC,1,A,x", "GPRMC,2,A,y"},
       "GPRMC;1;A;GPRMC;2;A;"},
      {"a thirteen-field sentence keeps the variation direction",
       {"GPRMC,t,A,la,N,lo,E,s,c,d,m,W,A"},
       "GPRMC;t;A;la;N;lo;E;s;c;d;m;W;"},
      {"empty inner fields are NULL", {"GPRMC,,A,,"}, "GPRMC;NULL;A;NULL;"},
      {"bytes go to the file exactly as received",
       {std::string("GPRMC,\x85\x01\x1b[2J\r,A,z", 17)},
       std::string("GPRMC;\x85\x01\x1b[2J\r;A;", 16)},
      {"count 1 writes nothing", {"GPRMC"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    // A new folder for each case, since the log appends and would otherwise carry on after the
    // previous case's bytes.
    Rig rig;
    for (const auto& b : c.bodies) rig.Append(b);
    EXPECT_EQ(rig.Content(), c.file);
    // The count goes up for each append, even for the one-field body that puts no bytes in the
    // file.
    EXPECT_EQ(rig.log.records, c.bodies.size());
  }
}

TEST(RecordLog, AppendsToAnExistingFileAndCreatesItWith0644) {
  Rig rig;
  testing_support::WriteFile(rig.dir.path() / "FILEOUT.TXT", "GPRMC;old;");
  rig.Append("GPRMC,new,A");
  EXPECT_EQ(rig.Content(), "GPRMC;old;GPRMC;new;");

  Rig fresh;
  // The mask belongs to the whole process and cuts the mode at creation (077 would leave 0600), so
  // it is fixed here and put back afterwards.
  const mode_t old = ::umask(022);
  // One field writes no bytes, yet the file must still be created for stat to find.
  fresh.Append("GPRMC");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((fresh.dir.path() / "FILEOUT.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(RecordLog, AFileThatCannotBeOpenedIsADeviceErrorNamingIt) {
  // A read-only folder for an ordinary user; a "folder" that is a file for
  // root too, who may write into read-only folders.
  TempDir dir;
  const auto notAFolder = dir.path() / "plain-file";
  testing_support::WriteFile(notAFolder, "");
  platform::PosixFileStore files{notAFolder.string()};
  rmc::FieldTable fields;
  rmc::RecordLog log{files, fields};
  try {
    log.AppendRecord(fields.SplitFields("GPRMC,1,A"));
    FAIL() << "no error";
  } catch (const platform::DeviceError& e) {
    EXPECT_NE(std::string(e.what()).find("plain-file/FILEOUT.TXT"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  // Root passes the permission check, so the read-only folder proves something for other users
  // only.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    platform::PosixFileStore readOnly{dir.path().string()};
    rmc::RecordLog log2{readOnly, fields};
    // With a count of 1 there is nothing to write, so the error has to come from opening the file.
    EXPECT_THROW(log2.AppendRecord(1), platform::DeviceError);
  }
}

TEST(RecordLog, AWriteThatFailsLeavesOnlyWholeRecords) {
  Rig rig;
  rig.Append("GPRMC,1,A,x");
  const std::string before = rig.Content();
  // A file size limit just past the first record: the next write is cut short
  // (or refused with EFBIG) and must leave no piece of itself behind.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit tight = old;
  // The first record is "GPRMC;1;A;", 10 bytes, so the limit is 14 and at most 4 bytes of the
  // second could land. Only the soft limit is lowered, which an ordinary user may raise again.
  tight.rlim_cur = before.size() + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // Kept outside the try so that the limit and the handler are restored before anything is
  // checked; it stays empty, and fails the checks, if nothing is thrown.
  std::string message;
  try {
    rig.Append("GPRMC,2,A,a-long-field-that-does-not-fit,y");
  } catch (const platform::DeviceError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(message.find("cannot write log file"), std::string::npos) << message;
  EXPECT_NE(message.find("FILEOUT.TXT"), std::string::npos) << message;
  EXPECT_EQ(rig.Content(), before);
}

TEST(RecordLog, AFullDiskIsADeviceError) {
  platform::PosixFileStore files{"/dev"};
  files.OpenAppend("full");
  // Linux's /dev/full refuses written bytes with ENOSPC. This call stands outside the try: the
  // error is expected from CloseFile.
  files.WriteFile("GPRMC;");
  try {
    files.CloseFile();
    FAIL() << "no error";
  } catch (const platform::DeviceError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
}

TEST(RecordLog, ALogThatIsATerminalOrAnUnreadFifoIsRefusedAtOnce) {
  TempDir dir;
  // A FIFO with no reader: open() would block for ever without O_NONBLOCK.
  ASSERT_EQ(::mkfifo((dir.path() / "FILEOUT.TXT").c_str(), 0644), 0);
  platform::PosixFileStore files{dir.path().string()};
  EXPECT_THROW(files.OpenAppend("FILEOUT.TXT"), platform::DeviceError);

  // A link to a terminal: the serial bytes of a record must never reach it.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Until the slave is granted and unlocked, opening it fails for that reason and not for being a
  // terminal.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  TempDir other;
  std::filesystem::create_symlink(::ptsname(master), other.path() / "FILEOUT.TXT");
  platform::PosixFileStore toTerminal{other.path().string()};
  try {
    toTerminal.OpenAppend("FILEOUT.TXT");
    FAIL() << "opened a terminal";
  } catch (const platform::DeviceError& e) {
    EXPECT_NE(std::string(e.what()).find("it is a terminal"), std::string::npos) << e.what();
  }
  ::close(master);
}

TEST(RecordLog, AMissingFolderIsADeviceError) {
  platform::PosixFileStore files{"/nonexistent-folder-of-nmeawatch-tests"};
  rmc::FieldTable fields;
  rmc::RecordLog log{files, fields};
  // Building the store and the log on a missing folder must not throw; the error is due at the
  // first append.
  EXPECT_THROW(log.AppendRecord(fields.SplitFields("GPRMC,1,A")), platform::DeviceError);
}

}  // namespace
