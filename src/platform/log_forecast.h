// How long the room left for the log lasts at the rate records come in.
//
// How this works: the file store tells it of every record written (its
// bytes, and when) and, when LookDue() says so, of the room the file system
// leaves the log. The rate is the records' bytes over the present stretch of
// the session: two spans of kSpan, the one going on and the one before it,
// up to now, so that a pause in the records (saving off, no fix) slows it.
// Until records have come in for kLeastMeasured the rate is one record of
// kNominalRecordBytes a second, a receiver's usual pace. The room is looked
// at once a minute at most (kLookEvery), and sooner only once the records
// since the last look have used half of what it found: never for every
// record, let alone every byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// How long the room left for the log lasts.
struct RoomLeft {
  std::chrono::seconds lasts{0};
  bool measured = false;  // at the rate records came in; otherwise at one a second
};

class LogForecast {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSpan{600};
  static constexpr std::chrono::seconds kLookEvery{60};
  static constexpr std::chrono::seconds kLeastMeasured{60};
  static constexpr std::uint64_t kNominalRecordBytes = 66;

  // A record of `bytes` went into the log at `now`.
  void Written(std::uint64_t bytes, Clock::time_point now);
  // Whether the room should be looked at now.
  bool LookDue(Clock::time_point now) const;
  // The log may grow by `room` bytes, as found at `now`.
  void Looked(std::uint64_t room, Clock::time_point now);
  // How long the room lasts from `now`; nothing before the first look.
  std::optional<RoomLeft> Lasts(Clock::time_point now) const;

 private:
  struct Span {
    Clock::time_point start{};
    std::uint64_t bytes = 0;
  };
  bool recorded_ = false;  // a record came in: the spans have begun
  Clock::time_point firstRecord_{};
  Span current_, previous_;
  bool havePrevious_ = false;
  bool looked_ = false;
  Clock::time_point lookedAt_{};
  std::uint64_t roomAtLook_ = 0;
  std::uint64_t sinceLook_ = 0;  // bytes written since the last look
};

}  // namespace platform
