// What goes to the port: the bursts of the simulated receiver or a capture,
// cut into chunks at the pace of the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nmeasim/generator.h"
#include "nmeasim/line_speed.h"
#include "nmeasim/options.h"
#include "nmeasim/pacer.h"
#include "nmeasim/replay.h"

namespace nmeasim {

class Stream {
 public:
  // The capture, when there is one, is opened by the caller beforehand, so
  // that a missing file is reported before anything else happens. now is
  // the monotonic time the stream starts at.
  Stream(const Options& o, std::optional<Replay> replay, Nanos now);

  bool Done() const { return done_ && offset_ >= pending_.size(); }
  bool HasPending() const { return offset_ < pending_.size(); }

  // Fetches more bytes when the current ones are all out and the next are due.
  void Refill(Nanos now);

  // When the loop must wake for the stream; nullopt for never.
  std::optional<Nanos> Wake() const;

  // The capture's descriptor while it has nothing to read now: the loop waits
  // for it to be readable, then calls InputReady().
  std::optional<int> InputFd() const;
  void InputReady();

  // Writes the next chunk if its time has come; false when the output is full.
  // With --baud, while `fd` is a terminal set to another speed, what goes
  // out is what a UART at that speed reads of the chunk (line_speed.h).
  bool Write(int fd, const std::string& name, Nanos now);

 private:
  bool CountReached() const { return count_ > 0 && bursts_ >= count_; }

  // Writes what a UART at the wrong speed read of the chunk, as much as the
  // output takes: a wire does not wait for its reader.
  void WriteGarbled(int fd, const std::string& name, std::string_view chunk, long lineSpeed);

  Pacer pacer_;
  long baud_;
  bool baudGiven_;
  std::uint64_t seed_;
  std::optional<WrongSpeedUart> uart_;
  std::int64_t count_;
  std::int64_t bursts_ = 0;
  std::optional<Generator> generator_;
  std::optional<Replay> replay_;
  Nanos nextBurst_ = 0;
  Nanos period_ = 0;
  std::string pending_;
  std::size_t offset_ = 0;
  bool done_ = false;
};

// The current CLOCK_REALTIME time.
Nanos RealtimeNow();

}  // namespace nmeasim
