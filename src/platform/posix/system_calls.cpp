#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace platform::sys {
namespace {

// Puts what was written to `fd` on disk: fsync, which the C runtime of
// Windows calls _commit (the tools use these descriptors there too).
int SyncToDisk(int fd) {
#ifdef _WIN32
  return ::_commit(fd);
#else
  return ::fsync(fd);
#endif
}

constexpr Table kReal = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void* buffer, size_t count) -> ssize_t { return ::read(fd, buffer, count); },
    [](int fd, const void* buffer, size_t count) -> ssize_t { return ::write(fd, buffer, count); },
    [](int fd) { return SyncToDisk(fd); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](int fd) { return ::close(fd); },
};

Table gCurrent = kReal;

}  // namespace

const Table& Real() {
  return kReal;
}

Table& Current() {
  return gCurrent;
}

}  // namespace platform::sys
