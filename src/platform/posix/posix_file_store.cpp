#include "platform/posix/posix_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/device_error.h"
#include "platform/posix/system_calls.h"

namespace platform {
namespace {

// A long campaign's log passes 2 GiB: its sizes and offsets need 64 bits
// (32-bit systems: built with _FILE_OFFSET_BITS=64, see CMakeLists.txt).
static_assert(sizeof(off_t) >= 8, "off_t must hold a log larger than 2 GiB");

// A path made absolute, for messages. Without a current folder (it was
// removed) the path is all there is.
std::string AbsoluteName(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

// The folder that holds `path`, as a path the system calls take.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<Room> RoomOf(const RoomCalls& calls, const std::string& on, bool exists,
                           std::uint64_t size) {
  struct statvfs fs {};
  if (calls.statvfs(on.c_str(), &fs) != 0) return std::nullopt;
  const bool root = ::geteuid() == 0;
  const std::uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  Room room;
  room.limitedBy = ENOSPC;
  room.bytes = static_cast<std::uint64_t>(root ? fs.f_bfree : fs.f_bavail) * block;
  if (exists && block != 0 && size % block != 0) room.bytes += block - size % block;
  // A new file needs an inode (file systems without a count say 0 files).
  if (!exists && fs.f_files != 0 && (root ? fs.f_ffree : fs.f_favail) == 0) room.bytes = 0;
  struct rlimit limit {};
  if (calls.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t cap = limit.rlim_cur > size ? limit.rlim_cur - size : 0;
    if (cap < room.bytes) room = {cap, EFBIG};
  }
  return room;
}

std::optional<RoomLeft> PosixFileStore::RoomFor(std::string_view name) {
  const LogForecast::Clock::time_point now = calls_.now();
  if (forecast_.LookDue(now)) {
    const std::string path = PathOf(name);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // Only a file on a disk fills up; a pipe or a device is no such log.
    if (exists && !S_ISREG(st.st_mode)) return std::nullopt;
    const std::optional<Room> room = RoomOf(calls_, exists ? path : FolderOf(path), exists,
                                            exists ? static_cast<std::uint64_t>(st.st_size) : 0);
    if (!room) return std::nullopt;
    forecast_.Looked(room->bytes, now);
  }
  return forecast_.Lasts(now);
}

std::string PosixFileStore::Shown() const {
  return AbsoluteName(path_);
}

void PosixFileStore::Fail(const std::string& what, int err) const {
  ThrowSystemError(what + " " + Shown(), err);
}

std::string PosixFileStore::PathOf(std::string_view name) const {
  return directory_ == "." ? std::string(name) : directory_ + "/" + std::string(name);
}

void PosixFileStore::OpenAppend(std::string_view name) {
  file_.Reset();
  path_ = PathOf(name);
  pending_.clear();
  // O_NONBLOCK so that a FIFO nobody reads fails at once instead of hanging
  // the program in open().
  // O_EXCL first, to know whether this open makes the file; one that is
  // there (or a link, even to nothing) is opened as it is.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  created_ = true;
  UniqueFd file(sys::RetryOnEintr([&] { return sys::Open(path_.c_str(), kFlags | O_EXCL, 0644); }));
  if (!file && errno == EEXIST) {
    created_ = false;
    file.Reset(sys::RetryOnEintr([&] { return sys::Open(path_.c_str(), kFlags, 0644); }));
  }
  if (!file) Fail("cannot open log file", errno);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) Fail("cannot examine log file", errno);
  createdDevice_ = st.st_dev;
  createdInode_ = st.st_ino;
  // Received bytes go to the log as they are: never into a terminal (a
  // character device; asked only of those).
  if (S_ISCHR(st.st_mode) && ::isatty(file.Get()))
    throw DeviceError("cannot open log file " + Shown() + ": it is a terminal");
  // The descriptor stays non-blocking: a FIFO, pipe or socket whose reader
  // takes no more fails the record instead of stopping the program (and its
  // stop signals) for good; regular files and devices such as /dev/null
  // never block that way.
  regular_ = S_ISREG(st.st_mode);
  file_ = std::move(file);
}

void PosixFileStore::WriteFile(std::string_view text) {
  pending_.append(text);
}

void PosixFileStore::CloseFile() {
  if (!file_) return;
  UniqueFd file = std::move(file_);
  const std::string record = std::move(pending_);
  pending_.clear();
  RunBeforeSync();

  const int fd = file.Get();
  // Where the last bytes of this record that lie together went: with
  // O_APPEND each write lands at the end of the file as it is then, and the
  // offset ends behind it.
  off_t runStart = -1, runEnd = -1;
  std::size_t done = 0;
  int err = 0;
  while (done < record.size()) {
    const ssize_t n = sys::Write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
    if (regular_) {
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end >= n) {
        if (end - n != runEnd) runStart = end - n;
        runEnd = end;
      }
    }
  }
  // fsync is refused (EINVAL) by FIFOs, pipes and some devices, which hold
  // nothing to sync.
  if (err == 0 && sys::RetryOnEintr([&] { return sys::Fsync(fd); }) != 0 && errno != EINVAL)
    err = errno;
  if (err != 0) {
    // Leave no half record behind, and nothing of anybody else's: only
    // while this record's bytes are still the end of the file. (A piece
    // written before another program's bytes came in after it stays.)
    struct stat st {};
    if (runStart >= 0 && ::fstat(fd, &st) == 0 && st.st_size == runEnd)
      (void)sys::RetryOnEintr([&] { return sys::Ftruncate(fd, runStart); });
    // A log this open made and nothing could be written to goes again, as
    // long as its name leads to it: no empty FILEOUT.TXT left by a full disk.
    struct stat now {
    }, named{};
    if (created_ && regular_ && ::fstat(fd, &now) == 0 && now.st_size == 0 &&
        ::lstat(path_.c_str(), &named) == 0 && named.st_dev == createdDevice_ &&
        named.st_ino == createdInode_)
      (void)::unlink(path_.c_str());
    (void)file.Close();
    if (!regular_ && (err == EAGAIN || err == EWOULDBLOCK))
      ThrowSystemError("cannot write log file " + Shown() + ", whose reader takes no more", err);
    Fail("cannot write log file", err);
  }
  if (file.Close() != 0 && errno != EINTR) Fail("cannot close log file", errno);
  created_ = false;  // it holds a record now
  forecast_.Written(record.size(), calls_.now());
}

// Asks only stat() and access() (with the effective IDs, as open() checks):
// nothing is created or opened, since opening may have effects of its own (a
// FIFO's reader sees a writer come and go). access() gives the verdict open()
// would on permissions, ACLs, an immutable file and a read-only mount (EROFS);
// like open(), it lets root write a file or folder whatever its mode bits.
std::optional<AppendProblem> PosixFileStore::CheckAppend(std::string_view name) const {
  std::string path = PathOf(name);
  const auto problem = [&](int err) {
    return AppendProblem{AbsoluteName(PathOf(name)), std::strerror(err)};
  };
  // Whether a record fits: on the file system, and under the size limit.
  const auto growth = [&](const std::string& on, bool exists,
                          std::uint64_t size) -> std::optional<AppendProblem> {
    const std::optional<Room> room = RoomOf(calls_, on, exists, size);
    if (room && room->bytes < LogForecast::kNominalRecordBytes) return problem(room->limitedBy);
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return problem(EISDIR);
    if (S_ISSOCK(st.st_mode)) return problem(ENXIO);  // open() refuses sockets
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return problem(errno);
    if (S_ISREG(st.st_mode)) return growth(path, true, static_cast<std::uint64_t>(st.st_size));
    return std::nullopt;
  }
  if (errno != ENOENT) return problem(errno);
  // Missing: open() creates it, through a dangling link at the link's end,
  // in a folder that must exist, still be linked and take new files.
  for (int hops = 0; hops < 40 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) break;
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  const std::string folder = FolderOf(path);
  if (::stat(folder.c_str(), &st) != 0) return problem(errno);
  if (!S_ISDIR(st.st_mode)) return problem(ENOTDIR);
  if (st.st_nlink == 0) return problem(ENOENT);  // removed while we were in it
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return problem(errno);
  return growth(folder, false, 0);
}

}  // namespace platform
