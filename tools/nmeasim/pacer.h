// Pacing of the output at the line rate of a serial wire.
//
// How this works: at 4800 baud 8N1 a character takes ten bit times, so the
// wire carries 480 characters a second. The pacer hands out the bytes in
// small chunks (about 60 a second) and keeps the absolute time at which the
// wire is free again: a chunk may go when its time has come, and then moves
// that time on by the chunk's share of a second. The caller sleeps until the
// deadline (ppoll or clock_nanosleep), never spins. When the caller has been
// held up for longer than kSlack, the pacer starts afresh from now instead of
// rushing out the backlog, as a real wire cannot send faster either.
// Times are nanoseconds of CLOCK_MONOTONIC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nmeasim {

using Nanos = std::int64_t;

inline constexpr Nanos kSecond = 1'000'000'000;
// Characters per second of 4800 baud with 8 data bits, no parity, 1 stop bit.
inline constexpr double kLineRate = 480.0;

class Pacer {
 public:
  // bytesPerSecond 0 means no pacing: every chunk may go at once.
  explicit Pacer(double bytesPerSecond);

  // The most bytes to write in one go.
  std::size_t ChunkSize() const { return chunk_; }

  // New data became ready at time when (the wire may have been idle).
  void DataReady(Nanos when);

  // When the next chunk may be written.
  Nanos NextWrite() const { return next_; }

  // Records that count bytes were written at time now.
  void Wrote(std::size_t count, Nanos now);

  static constexpr Nanos kSlack = kSecond / 10;

 private:
  double bytesPerSecond_;
  std::size_t chunk_;
  Nanos next_ = 0;
  double carry_ = 0;  // fraction of a nanosecond left over by Wrote
};

// The current CLOCK_MONOTONIC time.
Nanos MonotonicNow();

}  // namespace nmeasim
