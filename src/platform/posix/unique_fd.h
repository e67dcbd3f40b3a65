// A file descriptor with one owner, the one way the program and its tools
// hold descriptors.
//
// The owner closes it exactly once: when it goes, is assigned another, or
// calls Close(); Release() hands it on without closing it. Move-only.
// close() is never retried: after EINTR the descriptor is already gone on
// Linux, and a second close could hit a descriptor opened meanwhile. It goes
// through the system-call seam (system_calls.h), so that tests see and can
// fail every close.
#pragma once

#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() noexcept { (void)Close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; this object then owns none.
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor owned now, if any, and owns `fd` instead.
  void Reset(int fd = -1) noexcept {
    (void)Close();
    fd_ = fd;
  }
  // Closes the descriptor now; returns close()'s result (errno is set on
  // failure), 0 when none was owned. The descriptor is released whatever
  // the result.
  int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace platform
