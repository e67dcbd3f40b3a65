// Warnings, errors and the progress line of fileout2gpx on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter.h"
#include "output.h"

namespace fileout2gpx {

// Each message is one line, "fileout2gpx: " and the message. Messages are
// buffered and go out in order; a visible progress line is erased before them.
class StderrReporter : public Diagnostics {
 public:
  // stop: see FdSink.
  explicit StderrReporter(const volatile std::sig_atomic_t* stop = nullptr);

  void Warn(std::string_view message) override;
  void Error(std::string_view message) { Warn(message); }

  // Shows how far reading has come, at most a few times a second, when
  // standard error is a terminal and the input is large. `total` is 0 when
  // the size of the input is not known.
  void Progress(std::uint64_t done, std::uint64_t total);
  void ClearProgress();

  void Flush() { sink_.Flush(); }

 private:
  bool terminal_;
  FdSink sink_;
  std::string line_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace fileout2gpx
