// The system calls that carry the program's data, behind one seam.
//
// How this works: the POSIX realisations (the serial port, the log) call the
// system through the functions below instead of directly. Each forwards to a
// table of function pointers that holds the C library's functions. A test
// may put a table of its own in place for the length of a scope
// (ScopedSystemCalls) to inject EINTR, EAGAIN, a short write, EIO from fsync
// or ENOSPC, and then look at what the program made of it: the record whole
// or cut back, the message, the exit status. The table is changed only by
// tests, and only while one thread runs.
#pragma once

#include <sys/types.h>

#include <cerrno>

namespace platform::sys {

struct Table {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
};

// The C library's functions.
const Table& Real();

// Puts what was written to `fd` on disk: fsync (sync_to_disk.cpp). The
// tools hold the descriptors of the C runtime of Windows through this seam
// too; their Windows build brings its own (tools/windows/sync_to_disk.cpp).
int SyncToDisk(int fd);
// The table in force.
Table& Current();

inline int Open(const char* path, int flags, mode_t mode = 0) {
  return Current().open(path, flags, mode);
}
inline ssize_t Read(int fd, void* buffer, size_t count) {
  return Current().read(fd, buffer, count);
}
inline ssize_t Write(int fd, const void* buffer, size_t count) {
  return Current().write(fd, buffer, count);
}
inline int Fsync(int fd) {
  return Current().fsync(fd);
}
inline int Ftruncate(int fd, off_t length) {
  return Current().ftruncate(fd, length);
}
// Never retried: after EINTR the descriptor is gone on Linux.
inline int Close(int fd) {
  return Current().close(fd);
}

// Calls `call` again while it fails with EINTR; returns its last result.
template <typename Call>
auto RetryOnEintr(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// Puts `table` in force until the end of the scope.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const Table& table) : saved_(Current()) { Current() = table; }
  ~ScopedSystemCalls() { Current() = saved_; }
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  Table saved_;
};

}  // namespace platform::sys
