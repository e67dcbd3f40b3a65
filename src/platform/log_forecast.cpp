/*
 * Estimates how long the log's remaining room will last. Written feeds two counters, one for the
 * rate and one for the bytes used since the last look. Looked resets only the second, and Lasts
 * divides what is left of the room by the rate.
 */
#include "platform/log_forecast.h"

#include <algorithm>

namespace platform {

void LogForecast::Written(std::uint64_t bytes, Clock::time_point now) {
  if (!recorded_) {
    recorded_ = true;
    firstRecord_ = now;
    current_ = {now, 0};
  } else if (now - current_.start >= kSpan) {
    // Only a record closes a span, so one may outlast kSpan; the span before it is dropped here.
    previous_ = current_;
    havePrevious_ = true;
    current_ = {now, 0};
  }
  current_.bytes += bytes;
  sinceLook_ += bytes;
}

bool LogForecast::LookDue(Clock::time_point now) const {
  return !looked_ || now - lookedAt_ >= kLookEvery || 2 * sinceLook_ >= roomAtLook_;
}

void LogForecast::Looked(std::uint64_t room, Clock::time_point now) {
  looked_ = true;
  lookedAt_ = now;
  roomAtLook_ = room;
  sinceLook_ = 0;
}

std::optional<RoomLeft> LogForecast::Lasts(Clock::time_point now) const {
  if (!looked_) return std::nullopt;
  // The min keeps the unsigned difference from wrapping: 150 bytes written into room for 100 leave
  // 0.
  const std::uint64_t room = roomAtLook_ - std::min(roomAtLook_, sinceLook_);
  RoomLeft left;
  double bytesPerSecond = static_cast<double>(kNominalRecordBytes);
  if (recorded_ && now - firstRecord_ >= kLeastMeasured) {
    const Clock::time_point from = havePrevious_ ? previous_.start : current_.start;
    const double seconds = std::chrono::duration<double>(now - from).count();
    const std::uint64_t bytes = current_.bytes + (havePrevious_ ? previous_.bytes : 0);
    bytesPerSecond = static_cast<double>(bytes) / seconds;
    left.measured = true;
  }
  // Ten years stand for "for ever": no rate at all.
  const double most = 10.0 * 365 * 24 * 3600;
  const double lasts = bytesPerSecond > 0 ? static_cast<double>(room) / bytesPerSecond : most;
  // Limited before the cast, so that the value fits the integer.
  left.lasts = std::chrono::seconds(static_cast<std::int64_t>(std::min(lasts, most)));
  return left;
}

}  // namespace platform
