/*
 * Turns simulated bursts or a capture into timed writes to a descriptor. Refill() puts one burst
 * or one piece of the capture into pending_, and Write() sends it chunk by chunk, moving offset_
 * forward; nothing new is fetched until offset_ reaches the end. Wake() and InputFd() tell the
 * caller's loop what to wait for next, so Refill() has to come before Write() in each round.
 */
#include "nmeasim/stream.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace nmeasim {

Nanos RealtimeNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<Nanos>(t.tv_sec) * kSecond + t.tv_nsec;
}

Stream::Stream(const Options& o, std::optional<Replay> replay, Nanos now)
    : pacer_(o.rate * kLineRate * static_cast<double>(o.baud) / 4800.0),
      baud_(o.baud),
      baudGiven_(o.baudGiven),
      seed_(o.seedGiven ? o.scenario.seed : std::random_device{}()),
      count_(o.count),
      replay_(std::move(replay)) {
  if (replay_) return;
  Scenario scenario = o.scenario;
  scenario.seed = seed_;
  nextBurst_ = now;
  if (o.startFromClock) {
    // The first burst goes out at the next whole second of the clock.
    const Nanos real = RealtimeNow();
    // With the clock at 10.3 s, startTime becomes 11 and the first burst is due 0.7 s from now.
    scenario.startTime = real / kSecond + 1;
    if (o.rate > 0) nextBurst_ = now + (scenario.startTime * kSecond - real);
  }
  // Rate 2 with 5 fixes per second gives 0.1 s. A period of 0 means the next burst is due as soon
  // as the last is out, and it also keeps the skipping loop in Refill() from running forever.
  period_ =
      o.rate > 0
          ? static_cast<Nanos>(static_cast<double>(kSecond) / o.rate / scenario.fixesPerSecond)
          : 0;
  generator_.emplace(scenario);
}

void Stream::Refill(Nanos now) {
  if (HasPending() || done_) return;
  pending_.clear();
  offset_ = 0;
  if (replay_) {
    pending_ = replay_->Next(4096);
    if (pending_.empty()) {
      // An empty piece alone is not the end: the capture may just have nothing to read yet.
      done_ = replay_->Finished();
      return;
    }
    pacer_.DataReady(now);
    return;
  }
  if (now < nextBurst_) return;
  // Bursts nobody could take (the line was blocked) are lost, as on a
  // wire; the clock and the track go on.
  while (period_ > 0 && now - nextBurst_ >= period_ && !CountReached()) {
    generator_->NextBurst();
    ++bursts_;
    nextBurst_ += period_;
  }
  if (CountReached()) {
    done_ = true;
    return;
  }
  pending_ = generator_->NextBurst();
  ++bursts_;
  // The wire was quiet between two bursts.
  if (uart_) uart_->Idle();
  pacer_.DataReady(nextBurst_);
  nextBurst_ += period_;
}

std::optional<Nanos> Stream::Wake() const {
  if (done_ && !HasPending()) return std::nullopt;
  if (HasPending()) return pacer_.NextWrite();
  // The capture's next piece is there at once, unless its file has nothing
  // now: then its descriptor wakes the loop.
  if (replay_) return replay_->Waiting() ? std::nullopt : std::optional<Nanos>(pacer_.NextWrite());
  return nextBurst_;
}

std::optional<int> Stream::InputFd() const {
  if (!replay_ || !replay_->Waiting() || HasPending()) return std::nullopt;
  return replay_->Fd();
}

void Stream::InputReady() {
  if (replay_) replay_->Readable();
}

bool Stream::Write(int fd, const std::string& name, Nanos now) {
  if (!HasPending() || now < pacer_.NextWrite()) return true;
  const std::size_t size = std::min(pacer_.ChunkSize(), pending_.size() - offset_);
  if (baudGiven_) {
    const std::optional<long> line = LineSpeedOf(fd);
    if (line && *line != baud_) {
      WriteGarbled(fd, name, std::string_view(pending_).substr(offset_, size), *line);
      // The whole chunk counts as sent, even if the output took less of it.
      offset_ += size;
      pacer_.Wrote(size, now);
      return true;
    }
    uart_.reset();
  }
  const ssize_t n = ::write(fd, pending_.data() + offset_, size);
  if (n < 0) {
    // Either way offset_ stays put, so the same bytes are tried again: after EINTR without waiting
    // for room, after EAGAIN once the caller finds the output writable.
    if (errno == EAGAIN || errno == EINTR) return errno == EINTR;
    throw SystemError("cannot write to " + name, errno);
  }
  offset_ += static_cast<std::size_t>(n);
  pacer_.Wrote(static_cast<std::size_t>(n), now);
  return true;
}

void Stream::WriteGarbled(int fd, const std::string& name, std::string_view chunk, long lineSpeed) {
  if (!uart_ || uart_->ReadBaud() != lineSpeed) uart_.emplace(baud_, lineSpeed, seed_);
  const std::string read = uart_->Pass(chunk);
  std::size_t done = 0;
  while (done < read.size()) {
    const ssize_t n = ::write(fd, read.data() + done, read.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The rest of the garbled chunk is dropped here, not kept for later.
      if (errno == EAGAIN) return;
      throw SystemError("cannot write to " + name, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace nmeasim
