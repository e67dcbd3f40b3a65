/*
 * Gives up the descriptor before closing it, so a repeated call returns 0.
 */
#include "platform/posix/unique_fd.h"

#include "platform/posix/system_calls.h"

namespace platform {

int UniqueFd::Close() noexcept {
  const int fd = std::exchange(fd_, -1);
  return fd < 0 ? 0 : sys::Close(fd);
}

}  // namespace platform
