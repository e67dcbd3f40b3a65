// The log's system calls failing under it: interrupted and short writes, a
// reader that takes no more, a full disk, an I/O error in fsync, another
// program writing to the same log meanwhile, a descriptor that must be
// closed once only, and the screen brought up to date before the disk is
// waited on. The failures are injected through the system-call seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/device_error.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/unique_fd.h"
#include "support/memory_platform.h"
#include "support/test_support.h"

namespace {

namespace sys = platform::sys;
using testing_support::ReadFile;
using testing_support::Sentence;
using testing_support::TempDir;

using OpenCall = std::function<int(const char*, int, mode_t)>;
using WriteCall = std::function<ssize_t(int, const void*, size_t)>;
using FdCall = std::function<int(int)>;

// What the next calls do, in order; a call with nothing queued goes to the
// system. Every call is counted, and every descriptor closed is noted.
struct Script {
  // An entry takes the place of the system call altogether, so one that should still touch the
  // file has to go through sys::Real() itself, as Short does.
  std::deque<OpenCall> opens;
  std::deque<WriteCall> writes;
  std::deque<FdCall> fsyncs;
  std::deque<FdCall> closes;
  // Runs after the call is counted but before a queued entry is taken, so it sees the state in
  // which the store made the call, whether or not that call then fails.
  std::function<void(const char* call)> onEnter;  // before each write and fsync
  int writeCalls = 0;
  int fsyncCalls = 0;
  // A number is noted before the close is carried out, so a close that reports a failure is in
  // here too, and a retry of it would show as a second entry.
  std::vector<int> closed;
};

// The lambdas of kScripted capture nothing and reach their script through this pointer. They use
// it unchecked, so calls may go through the table only while a Scripted is alive.
Script* gScript = nullptr;

// Takes the front entry off its queue before it is run, so an entry serves one call. An empty
// queue gives an empty function, which tests false in the callers' if and sends them on to the
// real call.
template <typename Call>
Call Next(std::deque<Call>& queue) {
  if (queue.empty()) return nullptr;
  Call call = std::move(queue.front());
  queue.pop_front();
  return call;
}

// The entries are matched to the table by position: open, read, write, fsync, ftruncate, close.
// Read and ftruncate are passed straight on, so a record that is cut back is really cut out of the
// file on disk.
const sys::Table kScripted = {
    [](const char* path, int flags, mode_t mode) {
      if (auto call = Next(gScript->opens)) return call(path, flags, mode);
      return sys::Real().open(path, flags, mode);
    },
    [](int fd, void* buffer, size_t count) { return sys::Real().read(fd, buffer, count); },
    [](int fd, const void* buffer, size_t count) {
      ++gScript->writeCalls;
      if (gScript->onEnter) gScript->onEnter("write");
      if (auto call = Next(gScript->writes)) return call(fd, buffer, count);
      return sys::Real().write(fd, buffer, count);
    },
    [](int fd) {
      ++gScript->fsyncCalls;
      if (gScript->onEnter) gScript->onEnter("fsync");
      if (auto call = Next(gScript->fsyncs)) return call(fd);
      return sys::Real().fsync(fd);
    },
    [](int fd, off_t length) { return sys::Real().ftruncate(fd, length); },
    [](int fd) {
      gScript->closed.push_back(fd);
      if (auto call = Next(gScript->closes)) return call(fd);
      return sys::Real().close(fd);
    },
};

// The script in force for the length of a scope.
class Scripted {
 public:
  // Members are built before this body runs, so the script is complete when the pointer is set.
  // The destructor clears the pointer instead of restoring an earlier one, so two Scripted objects
  // must not be alive at the same time.
  Scripted() { gScript = &script; }
  ~Scripted() { gScript = nullptr; }
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;
  // Armed and read by the test while the object lives; a test that needs the result later has to
  // copy it out first.
  Script script;

 private:
  sys::ScopedSystemCalls calls_{kScripted};
};

// A call that fails with err.
auto Fails(int err) {
  // The generic parameters let one lambda be queued as an open, a write, an fsync or a close.
  // Nothing is done to the file, and errno is set last so that the caller finds this value.
  return [err](auto...) {
    errno = err;
    return -1;
  };
}
// A write of at most `most` bytes.
WriteCall Short(size_t most) {
  // The bytes really reach the file and the true count is returned, so the caller has to go on
  // from there: after Short(7) and Short(1) the 63-byte kRecord has 55 bytes left for the third
  // write.
  return [most](int fd, const void* buffer, size_t count) {
    return sys::Real().write(fd, buffer, std::min(count, most));
  };
}

const std::string kOld = "GPRMC;old;";
const std::string kBody = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
const std::string kRecord = "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;";
// Another program's record, written before ours fails.
const std::string kTheirsEarly = "GPRMC;another;";

// The program on the in-memory console, keyboard and serial line, with the
// log on a real file that already holds one record.
struct ShellRig {
  // Members are built in the order written: files needs the folder's path, events needs the
  // keyboard and the port, and shell needs all of them. Keep that order when adding one.
  TempDir dir;
  platform::MemoryConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::ScriptedSerialPort serial;
  platform::PosixFileStore files{dir.path().string()};
  platform::ScriptedEvents events{keyboard, serial};
  app::Shell shell{{console, keyboard, serial, files, events}};
  app::Outcome outcome;

  // `log`: what FILEOUT.TXT holds at the start; nothing: it is missing.
  explicit ShellRig(const std::optional<std::string>& log = kOld) {
    console.AddAnswer("1");
    if (log) testing_support::WriteFile(LogPath(), *log);
  }
  std::filesystem::path LogPath() const { return dir.path() / "FILEOUT.TXT"; }
  int Run() {
    outcome = shell.Run();
    return app::ExitStatus(outcome);
  }
};

TEST(LogFaults, WhatTheUserGetsWhenACallFails) {
  struct Case {
    const char* legend;
    std::function<void(Script&)> arm;
    bool kept;  // the record is in the log whole; otherwise the log is as before
    int status;
    // Null means that the run must end by Escape, with no device failure.
    const char* reason;  // in the message, after the log's path
    // Counts attempts, the failed and interrupted ones included: two EINTR results and the write
    // that succeeds make 3.
    int writeCalls;
    // Stays 0 where a write fails for good, since a record that is not whole must not be synced.
    // An interrupted fsync is tried again and gives 2, while EIO is final and gives 1.
    int fsyncCalls;
  } cases[] = {
      {"an interrupted write is retried",
       [](Script& s) {
         s.writes = {Fails(EINTR), Fails(EINTR)};
       },
       true, 0, nullptr, 3, 1},
      {"the rest of a short write is written",
       [](Script& s) {
         s.writes = {Short(7), Short(1)};
       },
       true, 0, nullptr, 3, 1},
      {"a short write, an interruption, the rest",
       [](Script& s) {
         // The write after the interruption must start at byte 20 and carry the other 43. Starting
         // over at byte 0 would leave the first 20 bytes in the log twice.
         s.writes = {Short(20), Fails(EINTR)};
       },
       true, 0, nullptr, 3, 1},
      {"an interrupted fsync is retried", [](Script& s) { s.fsyncs = {Fails(EINTR)}; }, true, 0,
       nullptr, 1, 2},
      {"an interrupted close is not retried and loses nothing",
       [](Script& s) {
         // Really closes the descriptor and then reports EINTR, as Linux does. Closing again would
         // act on a number that may already belong to another file, so the run must count as a
         // success with one close.
         s.closes = {[](int fd) {
           sys::Real().close(fd);
           errno = EINTR;
           return -1;
         }};
       },
       true, 0, nullptr, 1, 1},
      {"a write that would block fails the log", [](Script& s) { s.writes = {Fails(EAGAIN)}; },
       false, 1, "Resource temporarily unavailable", 1, 0},
      {"the disk full at once", [](Script& s) { s.writes = {Fails(ENOSPC)}; }, false, 1,
       "No space left on device", 1, 0},
      {"the disk full half-way: the half record is cut back",
       [](Script& s) {
         // The first 20 bytes are truly on disk when the second write fails, so the log equals
         // kOld again only if the store takes them out.
         s.writes = {Short(20), Fails(ENOSPC)};
       },
       false, 1, "No space left on device", 2, 0},
      {"the file size limit half-way",
       [](Script& s) {
         s.writes = {Short(1), Fails(EFBIG)};
       },
       false, 1, "File too large", 2, 0},
      {"an I/O error in fsync: the written record is cut back",
       [](Script& s) { s.fsyncs = {Fails(EIO)}; }, false, 1, "Input/output error", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    ShellRig rig;
    // The sentence comes first and the Escape after it, so a run without a fault saves the record
    // and then ends by itself with status 0.
    rig.events.Bytes(Sentence(kBody)).Key(platform::kKeyEscape);
    int status;
    {
      // In force for the run alone: the rig is built before it and the log is read back after it,
      // so the counts and the closed list hold nothing but the program's own calls.
      Scripted scripted;
      c.arm(scripted.script);
      status = rig.Run();
      EXPECT_EQ(scripted.script.writeCalls, c.writeCalls);
      EXPECT_EQ(scripted.script.fsyncCalls, c.fsyncCalls);
      const auto& closed = scripted.script.closed;
      // Holds for the failing cases too: giving up on a record must still close the log, and must
      // not do so twice.
      EXPECT_EQ(closed.size(), 1u) << "the log's descriptor is closed once";
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ReadFile(rig.LogPath()), c.kept ? kOld + kRecord : kOld);
    if (c.reason) {
      EXPECT_EQ(rig.outcome.ending, app::Ending::kDeviceFailure);
      const std::string& m = rig.outcome.message;
      // The message must carry both the full path and the system's own text for the error, which
      // is looked for separately below.
      EXPECT_NE(m.find("cannot write log file " + rig.LogPath().string()), std::string::npos) << m;
      EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    } else {
      EXPECT_EQ(rig.outcome.ending, app::Ending::kEscape) << rig.outcome.message;
    }
  }
}

// A full disk leaves no empty FILEOUT.TXT that was not there before: a log
// this program made and could not write a byte of is removed again, and
// only that one.
TEST(LogFaults, ALogMadeByARecordThatFailedIsRemovedAgain) {
  struct Case {
    const char* legend;
    std::optional<std::string> before;  // nothing: missing
    std::function<void(Script&, const std::filesystem::path& log)> arm;
    std::optional<std::string> after;  // nothing: missing
  } cases[] = {
      {"made, the disk full at once: removed", std::nullopt,
       [](Script& s, const std::filesystem::path&) { s.writes = {Fails(ENOSPC)}; }, std::nullopt},
      {"made, half a record cut back: removed", std::nullopt,
       [](Script& s, const std::filesystem::path&) {
         s.writes = {Short(20), Fails(ENOSPC)};
       },
       std::nullopt},
      {"made, the record written but fsync failed: cut back and removed", std::nullopt,
       [](Script& s, const std::filesystem::path&) { s.fsyncs = {Fails(EIO)}; }, std::nullopt},
      {"there before and empty: kept", std::string(),
       [](Script& s, const std::filesystem::path&) { s.writes = {Fails(ENOSPC)}; }, std::string()},
      {"made, then another program put its own empty file in its place: that one stays",
       std::nullopt,
       [](Script& s, const std::filesystem::path& log) {
         s.writes = {[log](int, const void*, size_t) -> ssize_t {
           const std::filesystem::path other = log.parent_path() / "other";
           testing_support::WriteFile(other, "");
           std::filesystem::rename(other, log);
           errno = ENOSPC;
           return -1;
         }};
       },
       std::string()},
      {"made, another program wrote to it meanwhile: kept with its bytes", std::nullopt,
       [](Script& s, const std::filesystem::path& log) {
         s.writes = {[log](int, const void*, size_t) -> ssize_t {
           testing_support::WriteFile(log, kTheirsEarly);
           errno = ENOSPC;
           return -1;
         }};
       },
       kTheirsEarly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    ShellRig rig(c.before);
    rig.events.Bytes(Sentence(kBody)).Key(platform::kKeyEscape);
    int status;
    {
      Scripted scripted;
      c.arm(scripted.script, rig.LogPath());
      status = rig.Run();
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(rig.outcome.message.find("cannot write log file"), std::string::npos)
        << rig.outcome.message;
    if (c.after) {
      ASSERT_TRUE(std::filesystem::is_regular_file(rig.LogPath()));
      EXPECT_EQ(ReadFile(rig.LogPath()), *c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(rig.LogPath()));
    }
  }
}

// --- Another program writes to the same log -------------------------------------

const std::string kTheirs = "GPRMC;theirs;";

// Drives the store directly, without the program around it. The rule behind the expected files is
// that our bytes are removed only while they are still the end of the log; once something follows
// them or the log has shrunk, nothing is cut.
TEST(LogFaults, ACutBackRemovesOnlyThisRecordsOwnBytes) {
  // Another program appends its record to the log, or empties it, at some
  // point of ours; then our record fails.
  struct Case {
    const char* legend;
    std::function<void(Script&, const std::filesystem::path&)> arm;
    std::string file;  // afterwards
  } cases[] = {
      {"their record after our half record stays",
       [](Script& s, const std::filesystem::path& log) {
         // The other program acts inside our write, after 20 bytes have landed. When the next
         // write fails the log is 10 + 20 + 13 bytes long and ends in their record, so cutting
         // back to 10 would destroy it.
         s.writes = {[log](int fd, const void* b, size_t) {
                       const ssize_t n = sys::Real().write(fd, b, 20);
                       // The stream is a temporary and closes at the end of this statement, so
                       // their bytes are in the file before our call returns.
                       std::ofstream(log, std::ios::app) << kTheirs;
                       return n;
                     },
                     Fails(ENOSPC)};
       },
       kOld + kRecord.substr(0, 20) + kTheirs},
      {"their record after our whole record stays",
       [](Script& s, const std::filesystem::path& log) {
         s.fsyncs = {[log](int) {
           std::ofstream(log, std::ios::app) << kTheirs;
           errno = EIO;
           return -1;
         }};
       },
       kOld + kRecord + kTheirs},
      {"their record before ours stays; ours is cut back",
       [](Script& s, const std::filesystem::path& log) {
         // Their 13 bytes land between the opening of the log and our write, so our record starts
         // at byte 23. A cut back to the 10 bytes the log had when it was opened would take their
         // record along.
         s.writes = {[log](int fd, const void* b, size_t count) {
           std::ofstream(log, std::ios::app) << kTheirs;
           return sys::Real().write(fd, b, count);
         }};
         s.fsyncs = {Fails(EIO)};
       },
       kOld + kTheirs},
      {"a log emptied after our record is not grown back",
       [](Script& s, const std::filesystem::path& log) {
         // The log is empty by the time the failure is reported. Setting it to its old length of
         // 10 would lengthen it, and ftruncate fills such a gap with zero bytes.
         s.fsyncs = {[log](int) {
           std::filesystem::resize_file(log, 0);
           errno = EIO;
           return -1;
         }};
       },
       ""},
      {"a log emptied before our record: ours alone is cut back",
       [](Script& s, const std::filesystem::path& log) {
         // Our record now starts at byte 0 instead of 10, so the cut back has to go by where the
         // bytes really landed.
         s.writes = {[log](int fd, const void* b, size_t count) {
           std::filesystem::resize_file(log, 0);
           return sys::Real().write(fd, b, count);
         }};
         s.fsyncs = {Fails(EIO)};
       },
       ""},
      {"a log emptied and written again after our half record",
       [](Script& s, const std::filesystem::path& log) {
         // Our half record ended at byte 30, but the log now holds 26 bytes that are all theirs.
         // Cutting to 10, where ours began, would leave a torn piece of their first record.
         s.writes = {[log](int fd, const void* b, size_t) {
                       const ssize_t n = sys::Real().write(fd, b, 20);
                       std::filesystem::resize_file(log, 0);
                       std::ofstream(log, std::ios::app) << kTheirs << kTheirs;
                       return n;
                     },
                     Fails(ENOSPC)};
       },
       kTheirs + kTheirs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    TempDir dir;
    const auto log = dir.path() / "FILEOUT.TXT";
    testing_support::WriteFile(log, kOld);
    platform::PosixFileStore files{dir.path().string()};
    Scripted scripted;
    c.arm(scripted.script, log);
    // Opening and writing stand outside the expectation, so they must not throw: whether write or
    // fsync is made to fail, the error has to come out of CloseFile.
    files.OpenAppend("FILEOUT.TXT");
    files.WriteFile(kRecord);
    EXPECT_THROW(files.CloseFile(), platform::DeviceError);
    EXPECT_EQ(ReadFile(log), c.file);
  }
}

// --- The descriptor -------------------------------------------------------------

TEST(LogFaults, AFailedReopenClosesTheOldDescriptorOnce) {
  TempDir dir;
  platform::UniqueFd other;  // closed once the script is gone
  std::vector<int> closed;
  int first = -1;
  {
    // Outlives the store in the inner scope, so that a close made by the store's destructor is
    // noted as well.
    Scripted scripted;
    {
      platform::PosixFileStore files{dir.path().string()};
      files.OpenAppend("FILEOUT.TXT");
      ASSERT_EQ(scripted.script.closed.size(), 0u);
      // Opened again without a close (a record abandoned half-way), and the
      // open fails: out of descriptors.
      scripted.script.opens = {Fails(EMFILE)};
      // The old descriptor must be given up even though no new one takes its place, and the store
      // must then hold nothing.
      EXPECT_THROW(files.OpenAppend("FILEOUT.TXT"), platform::DeviceError);
      ASSERT_EQ(scripted.script.closed.size(), 1u);
      first = scripted.script.closed[0];
      // Someone else's file now takes the freed number.
      other.Reset(::open((dir.path() / "other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(other);
      // A store that still remembered the old number would close the other file here, or later in
      // its destructor.
      EXPECT_NO_THROW(files.CloseFile()) << "nothing is open";
    }
    // Copied after the store is destroyed and before the script goes, which is the one point where
    // the list is complete and can still be read.
    closed = scripted.script.closed;
  }
  EXPECT_EQ(std::count(closed.begin(), closed.end(), first), 1) << "closed twice";
  // F_GETFD fails on a number that is not open, so this asks the system itself and does not rely
  // on the script's list.
  EXPECT_NE(::fcntl(other.Get(), F_GETFD), -1) << "the other file's descriptor was closed";
}

TEST(LogFaults, ADescriptorHasOneOwner) {
  Scripted scripted;
  TempDir dir;
  const auto openOne = [&] {
    return ::open((dir.path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  };
  // Opened and, at the end of the test, closed with the plain system calls, so the script's list
  // shows only what UniqueFd closes.
  const int fd = openOne();
  ASSERT_GE(fd, 0);
  {
    platform::UniqueFd a(fd);
    platform::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), fd);
    platform::UniqueFd c;
    c = std::move(b);
    // Assigning an owner to itself must neither close the descriptor nor lose it.
    c = std::move(c);
    EXPECT_EQ(c.Get(), fd);
    EXPECT_TRUE(scripted.script.closed.empty());
  }
  // Three owners have been destroyed by now, but the two that were moved from held nothing, so
  // there is one close.
  EXPECT_EQ(scripted.script.closed, std::vector<int>{fd});

  // Release hands the descriptor on unclosed; Reset closes the old one only.
  scripted.script.closed.clear();
  const int first = openOne(), second = openOne();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  int released = -1;
  {
    platform::UniqueFd owner(first);
    owner.Reset(second);
    EXPECT_EQ(scripted.script.closed, std::vector<int>{first});
    released = owner.Release();
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(released, second);
  EXPECT_EQ(scripted.script.closed, std::vector<int>{first}) << "a released descriptor was closed";
  EXPECT_NE(::fcntl(second, F_GETFD), -1);
  ::close(second);
}

// --- Messages ---------------------------------------------------------------------

TEST(LogFaults, MessagesNameTheLogByItsAbsolutePath) {
  // The program's own log is named relative to the current folder.
  TempDir dir;
  // A folder under the log's name makes opening it for writing fail with EISDIR, without any
  // script.
  std::filesystem::create_directory(dir.path() / "FILEOUT.TXT");
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string message;
  try {
    platform::PosixFileStore files;
    files.OpenAppend("FILEOUT.TXT");
  } catch (const platform::DeviceError& e) {
    message = e.what();
  }
  // Stands after the handler so that the old folder is restored whether or not the open threw; the
  // current folder is shared by the whole process.
  std::filesystem::current_path(saved);
  // The temporary folder's path may lead through links, while the current folder is read back with
  // them resolved, so the expected path is resolved too.
  const std::string full = (std::filesystem::canonical(dir.path()) / "FILEOUT.TXT").string();
  EXPECT_EQ(message, "cannot open log file " + full + ": Is a directory");
}

// --- The screen before the disk -------------------------------------------------

TEST(LogFaults, TheScreenIsPresentedBeforeTheRecordWaitsOnTheDisk) {
  ShellRig rig;
  // The hook draws the marked cells. Despite its name it must have run before the write as well,
  // since the state seen on entering write already has to be presented.
  rig.files.BeforeSync([&rig] { rig.console.Present(); });
  rig.events.Bytes(Sentence(kBody)).Key(platform::kKeyEscape);
  std::vector<std::string> seen;
  {
    Scripted scripted;
    scripted.script.onEnter = [&](const char* call) {
      // Rows 10 to 17 hold the fix, the save indicator included, and
      // nothing drawn waits to be presented.
      const auto& model = rig.console.Model();
      std::string state = std::string(call) + (model.AnyMarked() ? " unpresented" : " presented");
      // Offsets count from 0: five characters of row 10 give "Data=" and sixteen from offset 51
      // give "SALVATAGGIO DATI". The latitude of row 12 takes 21 characters and the variation line
      // of row 17 takes 32.
      state += " " + model.Row(10).substr(0, 5) + model.Row(10).substr(51, 16) + " " +
               model.Row(12).substr(0, 21) + " " + model.Row(17).substr(0, 32);
      seen.push_back(state);
    };
    EXPECT_EQ(rig.Run(), 0) << rig.outcome.message;
  }
  const std::string rows =
      " Data=SALVATAGGIO DATI Latitudine=4807.038-N Direzione variazione magnetica=W";
  // The exact list also fixes the number and order of calls: one write, then one fsync.
  EXPECT_EQ(seen, (std::vector<std::string>{"write presented" + rows, "fsync presented" + rows}));
}

// --- A log past 2 GiB ---------------------------------------------------------------

// Makes a log of this size, sparse (it takes next to no room on disk), that
// ends in kOld. Returns false when the file system takes no file that large.
bool SparseLog(const std::filesystem::path& path, off_t size) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  const off_t tail = size - static_cast<off_t>(kOld.size());
  if (::ftruncate(fd.Get(), tail) != 0) {
    if (errno == EFBIG) return false;
    throw std::runtime_error("a sparse file of " + std::to_string(size) +
                             " bytes: " + std::strerror(errno));
  }
  if (::pwrite(fd.Get(), kOld.data(), kOld.size(), tail) != static_cast<ssize_t>(kOld.size()))
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  return true;
}

// The file's size and `length` bytes at `offset`.
struct Seen {
  off_t size = -1;
  std::string bytes;
};
Seen Look(const std::filesystem::path& path, off_t offset, std::size_t length) {
  Seen seen;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) seen.size = st.st_size;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  seen.bytes.resize(length);
  const ssize_t n = fd ? ::pread(fd.Get(), seen.bytes.data(), length, offset) : -1;
  seen.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return seen;
}

// A long campaign's log passes 2 GiB, and 4 GiB: its sizes and offsets must
// keep all their bits (a 32-bit build without 64-bit file offsets cannot
// even open it), records go on after them, and a record that fails is cut
// back to exactly the size the log had.
TEST(LogFaults, ALogPastTwoGibTakesRecordsAndIsCutBackToItsOldSize) {
  constexpr off_t kTwoGib = off_t{1} << 31;
  constexpr off_t kFourGib = off_t{1} << 32;
  struct Case {
    const char* legend;
    off_t size;  // the log's size before the record
    std::function<void(Script&)> arm;
    bool kept;  // the record is appended whole; otherwise the log is as before
  } cases[] = {
      {"appended just past 2 GiB", kTwoGib + 5, [](Script&) {}, true},
      {"appended across the 2 GiB mark", kTwoGib - 20, [](Script&) {}, true},
      {"appended past 4 GiB", kFourGib + 3, [](Script&) {}, true},
      {"failing half-way past 2 GiB", kTwoGib + 4096 + 3,
       [](Script& s) {
         s.writes = {Short(20), Fails(ENOSPC)};
       },
       false},
      {"failing half-way across the 2 GiB mark", kTwoGib - 10,
       [](Script& s) {
         s.writes = {Short(30), Fails(EFBIG)};
       },
       false},
      {"written whole past 2 GiB, then fsync fails", kTwoGib + 1,
       [](Script& s) { s.fsyncs = {Fails(EIO)}; }, false},
      {"failing half-way past 4 GiB", kFourGib + 11,
       [](Script& s) {
         s.writes = {Short(1), Fails(ENOSPC)};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    TempDir dir;
    const auto log = dir.path() / "FILEOUT.TXT";
    if (!SparseLog(log, c.size))
      GTEST_SKIP() << "the file system of " << dir.path() << " takes no file of " << c.size
                   << " bytes";
    platform::PosixFileStore files{dir.path().string()};
    bool failed = false;
    std::string message;
    {
      Scripted scripted;
      c.arm(scripted.script);
      files.OpenAppend("FILEOUT.TXT");
      files.WriteFile(kRecord);
      try {
        files.CloseFile();
      } catch (const platform::DeviceError& e) {
        failed = true;
        message = e.what();
      }
    }
    EXPECT_EQ(failed, !c.kept) << message;
    const off_t before = c.size - static_cast<off_t>(kOld.size());
    const Seen seen = Look(log, before, kOld.size() + kRecord.size());
    EXPECT_EQ(seen.size, c.size + (c.kept ? static_cast<off_t>(kRecord.size()) : 0));
    EXPECT_EQ(seen.bytes, c.kept ? kOld + kRecord : kOld);
  }
}

}  // namespace
