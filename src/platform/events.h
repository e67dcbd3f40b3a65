// Waiting for something to happen while the program is idle.
#pragma once

namespace platform {

enum class Wake {
  kInput,   // a key or a received character may be waiting
  kSignal,  // a termination signal arrived: see StopSignal()
};

class Events {
 public:
  virtual ~Events() = default;
  // Blocks until a key or a received character may be waiting, or a
  // termination signal arrived. Returns at once if one already has.
  virtual Wake WaitForInput() = 0;
  // The termination signal received (SIGINT, SIGTERM, SIGHUP, SIGQUIT), or 0.
  virtual int StopSignal() const = 0;
};

}  // namespace platform
