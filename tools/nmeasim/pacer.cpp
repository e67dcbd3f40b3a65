/*
 * Turns byte counts into absolute deadlines: the caller waits for NextWrite, writes at most
 * ChunkSize bytes and reports them through Wrote, which moves the deadline on.
 */
#include "nmeasim/pacer.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace nmeasim {

Pacer::Pacer(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {
  if (bytesPerSecond_ <= 0) {
    chunk_ = 4096;
  } else {
    // 480 bytes a second give chunks of 8; the lower bound keeps slow rates from a chunk of 0.
    chunk_ = static_cast<std::size_t>(std::clamp(std::lround(bytesPerSecond_ / 60.0), 1L, 4096L));
  }
}

void Pacer::DataReady(Nanos when) {
  next_ = std::max(next_, when);
}

void Pacer::Wrote(std::size_t count, Nanos now) {
  if (bytesPerSecond_ <= 0) {
    next_ = now;
    return;
  }
  if (now - next_ > kSlack) {
    next_ = now;
    carry_ = 0;
  }
  // One byte at 480 a second lasts 2083333.33 ns; carrying the fraction over keeps rounding errors
  // from adding up.
  const double span = static_cast<double>(count) * 1e9 / bytesPerSecond_ + carry_;
  const double whole = std::floor(span);
  carry_ = span - whole;
  next_ += static_cast<Nanos>(whole);
}

Nanos MonotonicNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanos>(t.tv_sec) * kSecond + t.tv_nsec;
}

}  // namespace nmeasim
