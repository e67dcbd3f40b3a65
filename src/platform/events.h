// Waiting for something to happen while the program is idle.
//
// The screen is brought up to date before the program sleeps: a wait runs
// the hook given to WhenIdle right before it blocks, and while input keeps
// coming with no pause (a burst) at least every kLongestUnshownMs, so that
// the terminal is not updated for every block of a burst and yet never
// lags behind what the user should see.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace platform {

// The longest a burst may go on without the screen being brought up to date.
inline constexpr int kLongestUnshownMs = 40;

enum class Wake {
  kInput,    // a key or a received character may be waiting
  kSignal,   // a termination signal arrived: see StopSignal()
  kTimeout,  // the deadline given to the wait passed
};

using Clock = std::chrono::steady_clock;

class Events {
 public:
  virtual ~Events() = default;
  // Blocks until a key or a received character may be waiting, or a
  // termination signal arrived. Returns at once if one already has.
  virtual Wake WaitForInput() = 0;
  // WaitForInput that also ends once `deadline` has passed (Wake::kTimeout):
  // a timed wake-up for what the program does at a given time. It may
  // return earlier with Wake::kInput when nothing came.
  virtual Wake WaitForInputUntil(Clock::time_point deadline) = 0;
  // Blocks until a key may be waiting, a termination signal arrived, or
  // `deadline` has passed (Wake::kTimeout), without watching the port: for a
  // program whose port is away and that means to try it again at a given
  // time. It may return earlier with Wake::kInput when no key came.
  virtual Wake WaitForKeyUntil(Clock::time_point deadline) = 0;
  // The time, on the clock of the deadlines.
  virtual Clock::time_point Now() const { return Clock::now(); }
  // The termination signal received (SIGINT, SIGTERM, SIGHUP, SIGQUIT), or 0.
  virtual int StopSignal() const = 0;

  // What brings the screen up to date (the console's Present).
  void WhenIdle(std::function<void()> bringUpToDate) { bringUpToDate_ = std::move(bringUpToDate); }

 protected:
  void BringUpToDate() {
    if (bringUpToDate_) bringUpToDate_();
  }

 private:
  std::function<void()> bringUpToDate_;
};

}  // namespace platform
