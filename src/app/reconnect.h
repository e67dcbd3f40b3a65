// Opening the port again after it went away (the program's --reconnect).
//
// How this works: when the port is lost the shell closes it and asks a
// Reconnection when to try to open it again; each attempt that fails moves
// the next one by the delay the retry policy gives for the number of
// failed attempts so far, and one that succeeds ends the wait. The policy
// depends on the kind of source alone (RetryPolicyFor): a device (a serial
// port, a USB adapter) is looked for about once a second, as it comes back
// when it is plugged in; a source on the network backs off, doubling the
// delay up to a few seconds, so that a server that is down is not asked
// many times a second. The shell waits for keys until the next attempt is
// due, so nothing runs in between.
#pragma once

#include <chrono>

#include "platform/byte_source.h"
#include "platform/events.h"

namespace app {

struct RetryPolicy {
  std::chrono::milliseconds first;  // from the loss to the first attempt
  std::chrono::milliseconds most;   // the longest between two attempts
};

// A device: about once a second, from the loss on.
inline constexpr RetryPolicy kDeviceRetry{std::chrono::seconds(1), std::chrono::seconds(1)};
// A source on the network: 1 s, 2 s, then every 4 s.
inline constexpr RetryPolicy kNetworkRetry{std::chrono::seconds(1), std::chrono::seconds(4)};

RetryPolicy RetryPolicyFor(platform::SourceKind kind);

// The time before the next attempt once `failed` attempts have failed since
// the loss (0: from the loss to the first): `first` doubled for each, never
// more than `most`.
std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, int failed);

class Reconnection {
 public:
  using TimePoint = platform::Clock::time_point;

  // The port went away at `now`.
  void Lost(TimePoint now, RetryPolicy policy);
  // An attempt at `now` failed: the next is due after the policy's delay.
  void Failed(TimePoint now);
  // An attempt succeeded: nothing is waited for any more.
  void Reopened();

  bool Waiting() const { return waiting_; }
  // Whether an attempt is due at `now` (only while waiting).
  bool Due(TimePoint now) const { return waiting_ && now >= next_; }
  TimePoint NextAttempt() const { return next_; }
  // How many times the port went away, and the attempts that failed since
  // the last loss.
  int Losses() const { return losses_; }
  int FailedAttempts() const { return failed_; }

 private:
  RetryPolicy policy_ = kDeviceRetry;
  bool waiting_ = false;
  TimePoint next_{};
  int losses_ = 0;
  int failed_ = 0;
};

}  // namespace app
