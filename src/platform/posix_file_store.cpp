#include "platform/posix_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/device_error.h"

namespace platform {

PosixFileStore::~PosixFileStore() {
  if (fd_ >= 0) ::close(fd_);
}

void PosixFileStore::OpenAppend(std::string_view name) {
  if (fd_ >= 0) ::close(fd_);
  path_ = directory_ == "." ? std::string(name) : directory_ + "/" + std::string(name);
  pending_.clear();
  // O_NONBLOCK so that a FIFO nobody reads fails at once instead of hanging
  // the program in open(); it is cleared again for the writes.
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowSystemError("cannot open log file " + path_, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    ThrowSystemError("cannot read the size of log file " + path_, err);
  }
  // Received bytes go to the log as they are: never into a terminal.
  if (::isatty(fd)) {
    ::close(fd);
    throw DeviceError("cannot open log file " + path_ + ": it is a terminal");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  sizeAtOpen_ = st.st_size;
}

void PosixFileStore::WriteFile(std::string_view text) {
  pending_.append(text);
}

void PosixFileStore::CloseFile() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  std::size_t done = 0;
  int err = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (err != 0) {
    // Leave no half record behind.
    if (done > 0) (void)!::ftruncate(fd, sizeAtOpen_);
    ::close(fd);
    ThrowSystemError("cannot write log file " + path_, err);
  }
  if (::close(fd) != 0 && errno != EINTR) ThrowSystemError("cannot close log file " + path_, errno);
}

}  // namespace platform
