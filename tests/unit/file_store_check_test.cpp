// The POSIX log's check at start-up, on real folders: what it foresees
// agrees with what opening the log then does, and it creates, opens and
// changes nothing. Cases that need another user (root passes every
// permission check) or a read-only mount run in a child process.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "platform/device_error.h"
#include "platform/posix/posix_file_store.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr uid_t kNobody = 65534;
constexpr const char* kSkip = "skip: ";

// "check: <reason or ok>, open: <reason or ok>" for the log in `folder`: the
// check first, then a real open and close.
std::string Verdicts(const std::string& folder) {
  platform::PosixFileStore files{folder};
  const auto problem = files.CheckAppend("FILEOUT.TXT");
  std::string opened = "ok";
  try {
    files.OpenAppend("FILEOUT.TXT");
    files.CloseFile();
  } catch (const platform::DeviceError& e) {
    const std::string message = e.what();
    opened = message.substr(message.rfind(": ") + 2);
  }
  return "check: " + (problem ? problem->reason : "ok") + ", open: " + opened;
}

// What `body` returns, run in a child process; a text starting with kSkip
// when the child could not set itself up.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    const ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (the child failed)";
  return out;
}

// In a child: `body` as the user nobody when running as root.
std::string AsAnotherUser(const std::function<std::string()>& body) {
  return InChild([&]() -> std::string {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0))
      return std::string(kSkip) + "cannot become nobody: " + std::strerror(errno);
    return body();
  });
}

struct Case {
  const char* legend;
  // Prepares `root` (an empty folder) and returns the folder of the log.
  std::function<fs::path(const fs::path& root)> setUp;
  std::string verdicts;
  bool asAnotherUser = false;
};

TEST(CheckAppend, ForeseesWhatOpeningTheLogDoes) {
  const Case cases[] = {
      {"a folder that takes new files", [](const fs::path& r) { return r; }, "check: ok, open: ok"},
      {"an existing file",
       [](const fs::path& r) {
         testing_support::WriteFile(r / "FILEOUT.TXT", "GPRMC;1;");
         return r;
       },
       "check: ok, open: ok"},
      {"a folder named FILEOUT.TXT",
       [](const fs::path& r) {
         fs::create_directory(r / "FILEOUT.TXT");
         return r;
       },
       "check: Is a directory, open: Is a directory"},
      {"a missing folder", [](const fs::path& r) { return r / "missing"; },
       "check: No such file or directory, open: No such file or directory"},
      {"a removed folder",
       [](const fs::path& r) {
         fs::create_directory(r / "gone");
         fs::remove(r / "gone");
         return r / "gone";
       },
       "check: No such file or directory, open: No such file or directory"},
      {"a \"folder\" that is a file",
       [](const fs::path& r) {
         testing_support::WriteFile(r / "plain", "");
         return r / "plain";
       },
       "check: Not a directory, open: Not a directory"},
      {"a link into a missing folder",
       [](const fs::path& r) {
         fs::create_symlink("missing/FILEOUT.TXT", r / "FILEOUT.TXT");
         return r;
       },
       "check: No such file or directory, open: No such file or directory"},
      {"a link to a missing file in a folder that takes it",
       [](const fs::path& r) {
         fs::create_directory(r / "logs");
         fs::create_symlink("logs/FILEOUT.TXT", r / "FILEOUT.TXT");
         return r;
       },
       "check: ok, open: ok"},
      {"a read-only folder, as another user",
       [](const fs::path& r) {
         fs::create_directory(r / "ro");
         fs::permissions(r / "ro", fs::perms(0555));
         return r / "ro";
       },
       "check: Permission denied, open: Permission denied", true},
      {"a read-only file, as another user",
       [](const fs::path& r) {
         testing_support::WriteFile(r / "FILEOUT.TXT", "");
         fs::permissions(r / "FILEOUT.TXT", fs::perms(0444));
         fs::permissions(r, fs::perms(0777));
         return r;
       },
       "check: Permission denied, open: Permission denied", true},
      {"a folder without search permission, as another user",
       [](const fs::path& r) {
         fs::create_directory(r / "closed");
         fs::create_directory(r / "closed" / "in");
         fs::permissions(r / "closed", fs::perms(0666));
         return r / "closed" / "in";
       },
       "check: Permission denied, open: Permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));  // another user reaches what is inside
    const fs::path root = dir.path() / "case";
    fs::create_directory(root);
    const std::string folder = c.setUp(root).string();
    const std::string got =
        c.asAnotherUser ? AsAnotherUser([&] { return Verdicts(folder); }) : Verdicts(folder);
    if (got.rfind(kSkip, 0) == 0) {
      std::cout << c.legend << ": " << got << "\n";
    } else {
      EXPECT_EQ(got, c.verdicts);
    }
    if (c.asAnotherUser) {
      // The folder's owner, root or not, gets what open() gives it too.
      const std::string own = Verdicts(folder);
      const std::size_t comma = own.find(", open: ");
      ASSERT_NE(comma, std::string::npos) << own;
      EXPECT_EQ(own.substr(sizeof "check: " - 1, comma - (sizeof "check: " - 1)),
                own.substr(comma + sizeof ", open: " - 1))
          << "as the owner: " << own;
    }
    // Give the folders back to their owner, so that the case can be removed.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec))
      if (entry.is_directory(ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

// --- A log that cannot grow -------------------------------------------------------

// The file system and the size limit the store is shown, for the calls of
// RoomCalls (plain functions: the figures live here).
struct Figures {
  bool statvfsFails = false;
  unsigned long block = 4096;
  fsblkcnt_t available = 1000, free = 1000;  // for users; for root
  fsfilcnt_t files = 100, inodesAvailable = 50, inodesFree = 50;
  rlim_t limit = RLIM_INFINITY;
};
Figures gFigures;

platform::RoomCalls FakeRoomCalls() {
  platform::RoomCalls calls;
  calls.statvfs = [](const char*, struct statvfs* info) {
    if (gFigures.statvfsFails) {
      errno = ENOSYS;
      return -1;
    }
    *info = {};
    info->f_bsize = info->f_frsize = gFigures.block;
    info->f_bavail = gFigures.available;
    info->f_bfree = gFigures.free;
    info->f_files = gFigures.files;
    info->f_favail = gFigures.inodesAvailable;
    info->f_ffree = gFigures.inodesFree;
    return 0;
  };
  calls.getrlimit = [](int, struct rlimit* limit) {
    limit->rlim_cur = limit->rlim_max = gFigures.limit;
    return 0;
  };
  return calls;
}

TEST(CheckAppend, ForeseesALogThatCannotGrowByARecord) {
  const bool root = ::geteuid() == 0;
  constexpr const char* kFull = "No space left on device";
  constexpr const char* kTooLarge = "File too large";
  constexpr rlim_t kRecord = 66;  // the record the check makes room for
  struct Case {
    const char* legend;
    std::optional<std::size_t> logSize;  // nothing: no log yet
    Figures figures;
    const char* reason;  // nothing: no problem foreseen
  } cases[] = {
      {"room", 100, {}, nullptr},
      {"no block free, a new log", std::nullopt, {.available = 0, .free = 0}, kFull},
      {"no block free, room left in the log's last block",
       10,
       {.available = 0, .free = 0},
       nullptr},
      {"no block free, the log's last block full", 4096, {.available = 0, .free = 0}, kFull},
      {"the last block has less than a record left", 4096 - 65, {.available = 0, .free = 0}, kFull},
      {"blocks kept for root only", 4096, {.available = 0, .free = 10}, root ? nullptr : kFull},
      {"no inode free, a new log", std::nullopt, {.inodesAvailable = 0, .inodesFree = 0}, kFull},
      {"no inode free, the log is there", 100, {.inodesAvailable = 0, .inodesFree = 0}, nullptr},
      {"a file system that counts no inodes",
       std::nullopt,
       {.files = 0, .inodesAvailable = 0, .inodesFree = 0},
       nullptr},
      {"the size limit at the log's size", 100, {.limit = 100}, kTooLarge},
      {"the size limit below it", 100, {.limit = 50}, kTooLarge},
      {"the size limit zero, a new log", std::nullopt, {.limit = 0}, kTooLarge},
      {"the size limit a record above", 100, {.limit = 100 + kRecord}, nullptr},
      {"the size limit a byte short of a record above",
       100,
       {.limit = 100 + kRecord - 1},
       kTooLarge},
      {"the file system cannot say: no verdict",
       std::nullopt,
       {.statvfsFails = true, .available = 0, .free = 0},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    TempDir dir;
    if (c.logSize)
      testing_support::WriteFile(dir.path() / "FILEOUT.TXT", std::string(*c.logSize, 'x'));
    gFigures = c.figures;
    const platform::PosixFileStore files{dir.path().string(), FakeRoomCalls()};
    const auto problem = files.CheckAppend("FILEOUT.TXT");
    EXPECT_EQ(problem ? problem->reason : "ok", c.reason ? c.reason : "ok");
    EXPECT_EQ(fs::exists(dir.path() / "FILEOUT.TXT"), c.logSize.has_value());
  }
}

// The forecast of the room: the file system is asked once a minute at the
// most, however many records are written, and the figures follow it.
TEST(RoomFor, LooksOnceAMinuteAndFollowsTheRecords) {
  static int looks = 0;
  static platform::LogForecast::Clock::time_point now{};
  platform::RoomCalls calls = FakeRoomCalls();
  calls.statvfs = [](const char* path, struct statvfs* info) {
    ++looks;
    return FakeRoomCalls().statvfs(path, info);
  };
  calls.now = [] { return now; };
  looks = 0;
  now = platform::LogForecast::Clock::time_point() + std::chrono::hours(1);
  gFigures = {};
  gFigures.block = 1000;
  gFigures.available = gFigures.free = 396;  // 396000 bytes: 6000 s at 66 bytes a second
  TempDir dir;
  platform::PosixFileStore files{dir.path().string(), calls};
  std::optional<platform::RoomLeft> left = files.RoomFor("FILEOUT.TXT");
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->lasts.count(), 6000);
  EXPECT_FALSE(left->measured);
  // Two minutes of a record of 100 bytes a second.
  const std::string record(100, 'r');
  for (int i = 0; i < 120; ++i) {
    files.OpenAppend("FILEOUT.TXT");
    files.WriteFile(record);
    files.CloseFile();
    left = files.RoomFor("FILEOUT.TXT");
    now += std::chrono::seconds(1);
  }
  EXPECT_EQ(looks, 2) << "at the start and a minute later, not at every record";
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->measured);
  // As looked at a minute in, after the 61st record: the free blocks and
  // the 900 bytes left in the log's last block (6100 bytes in it), less the
  // 5900 bytes written since; at the rate of 12000 bytes in 119 seconds.
  EXPECT_EQ(left->lasts.count(), (396000 + 900 - 5900) * 119 / 12000);
  EXPECT_EQ(fs::file_size(dir.path() / "FILEOUT.TXT"), 12000u);
}

// The program's current folder removed under it: "." still answers stat()
// and access(), but nothing can be created in it any more.
TEST(CheckAppend, ACurrentFolderThatWasRemoved) {
  TempDir dir;
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  const std::string got = InChild([&]() -> std::string {
    if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
      return std::string(kSkip) + "cannot remove the current folder: " + std::strerror(errno);
    return Verdicts(".");
  });
  if (got.rfind(kSkip, 0) == 0) GTEST_SKIP() << got;
  EXPECT_EQ(got, "check: No such file or directory, open: No such file or directory");
}

TEST(CheckAppend, NamesTheLogByItsAbsolutePath) {
  TempDir dir;
  fs::create_directory(dir.path() / "FILEOUT.TXT");
  const std::string relative = fs::relative(dir.path(), fs::current_path()).string();
  platform::PosixFileStore files{relative + "/./"};
  const auto problem = files.CheckAppend("FILEOUT.TXT");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->path, (fs::canonical(dir.path()) / "FILEOUT.TXT").string());
}

// The check is made before the user waits, and whatever it finds the log
// must be as it was: no file created, none opened (a FIFO's reader would see
// a writer come and go), no byte or time changed.
TEST(CheckAppend, CreatesOpensAndChangesNothing) {
  TempDir dir;
  platform::PosixFileStore files{dir.path().string()};
  EXPECT_FALSE(files.CheckAppend("FILEOUT.TXT").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "FILEOUT.TXT")));

  const fs::path log = dir.path() / "FILEOUT.TXT";
  testing_support::WriteFile(log, "GPRMC;1;");
  struct stat before {};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  EXPECT_FALSE(files.CheckAppend("FILEOUT.TXT").has_value());
  struct stat after {};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(testing_support::ReadFile(log), "GPRMC;1;");
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  // A FIFO: opening it to write without a reader fails, and a reader would
  // see the writer. The check leaves it alone: a reader may come later.
  TempDir fifoDir;
  ASSERT_EQ(::mkfifo((fifoDir.path() / "FILEOUT.TXT").c_str(), 0644), 0);
  platform::PosixFileStore toFifo{fifoDir.path().string()};
  const int reader = ::open((fifoDir.path() / "FILEOUT.TXT").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(toFifo.CheckAppend("FILEOUT.TXT").has_value());
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "no writer ever came: the FIFO reads as ended";
  ::close(reader);
}

// A read-only mount: a bind mount of a temporary folder made read-only in a
// mount namespace of a child process (a user namespace too when not root).
// Skipped where the system allows neither.
TEST(CheckAppend, ForeseesAReadOnlyMount) {
  TempDir dir;
  fs::create_directory(dir.path() / "empty");
  fs::create_directory(dir.path() / "full");
  testing_support::WriteFile(dir.path() / "full" / "FILEOUT.TXT", "GPRMC;1;");
  const std::string got = InChild([&]() -> std::string {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string(kSkip) + "no user namespace: " + std::strerror(errno);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      return std::string(kSkip) + "no mount namespace: " + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string(kSkip) + "mounts stay shared: " + std::strerror(errno);
    std::string out;
    for (const char* name : {"empty", "full"}) {
      const std::string folder = (dir.path() / name).string();
      if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string(kSkip) + "cannot mount read-only: " + std::strerror(errno);
      out += std::string(name) + ": " + Verdicts(folder) + "; ";
    }
    return out;
  });
  if (got.rfind(kSkip, 0) == 0) GTEST_SKIP() << got;
  EXPECT_EQ(got,
            "empty: check: Read-only file system, open: Read-only file system; "
            "full: check: Read-only file system, open: Read-only file system; ");
}

}  // namespace
