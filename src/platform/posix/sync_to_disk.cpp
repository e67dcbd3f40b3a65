/*
 * Passes fsync's result and errno through, with no retry on EINTR.
 */
#include <unistd.h>

#include "platform/posix/system_calls.h"

namespace platform::sys {

int SyncToDisk(int fd) {
  return ::fsync(fd);
}

}  // namespace platform::sys
