/*
 * Keeps a constant table of the real calls and a changeable copy. Current gives the copy by
 * reference, so overwriting it redirects the wrappers while Real stays as it was.
 */
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::sys {
namespace {

constexpr Table kReal = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void* buffer, size_t count) -> ssize_t { return ::read(fd, buffer, count); },
    [](int fd, const void* buffer, size_t count) -> ssize_t { return ::write(fd, buffer, count); },
    SyncToDisk,
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](int fd) { return ::close(fd); },
};

// Copied from a constexpr table, so it is filled before any dynamic initialiser runs.
Table gCurrent = kReal;

}  // namespace

const Table& Real() {
  return kReal;
}

Table& Current() {
  return gCurrent;
}

}  // namespace platform::sys
