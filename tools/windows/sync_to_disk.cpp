// The tools on Windows keep their files through the C runtime's descriptors
// and the POSIX seam (platform/posix/system_calls.h); the runtime calls
// fsync _commit.
#include <io.h>

#include "platform/posix/system_calls.h"

namespace platform::sys {

int SyncToDisk(int fd) {
  return ::_commit(fd);
}

}  // namespace platform::sys
