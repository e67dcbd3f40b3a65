#include "platform/posix/posix_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/device_error.h"
#include "platform/posix/system_calls.h"

namespace platform {

std::string PosixFileStore::Shown() const {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path_, ec);
  // Without a current folder (it was removed) the name is all there is.
  if (ec) return path_;
  return absolute.lexically_normal().string();
}

void PosixFileStore::Fail(const std::string& what, int err) const {
  ThrowSystemError(what + " " + Shown(), err);
}

void PosixFileStore::OpenAppend(std::string_view name) {
  file_.Reset();
  path_ = directory_ == "." ? std::string(name) : directory_ + "/" + std::string(name);
  pending_.clear();
  // O_NONBLOCK so that a FIFO nobody reads fails at once instead of hanging
  // the program in open().
  UniqueFd file(sys::RetryOnEintr([&] {
    return sys::Open(path_.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  }));
  if (!file) Fail("cannot open log file", errno);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) Fail("cannot examine log file", errno);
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
  if (beforeSync_) beforeSync_();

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
    (void)file.Close();
    if (!regular_ && (err == EAGAIN || err == EWOULDBLOCK))
      ThrowSystemError("cannot write log file " + Shown() + ", whose reader takes no more", err);
    Fail("cannot write log file", err);
  }
  if (file.Close() != 0 && errno != EINTR) Fail("cannot close log file", errno);
}

}  // namespace platform
