#include "nmeasim/line_speed.h"

#include <cmath>

namespace nmeasim {
namespace {

struct Rate {
  long baud;
  speed_t constant;
};
constexpr Rate kRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// A UART finds a start bit within a sixteenth of its bit time.
constexpr double kEdgeFinding = 1.0 / 16.0;

}  // namespace

speed_t BaudConstant(long baud) {
  for (const Rate& r : kRates)
    if (r.baud == baud) return r.constant;
  return B0;
}

std::optional<long> LineSpeedOf(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return std::nullopt;
  const speed_t speed = cfgetispeed(&t);
  for (const Rate& r : kRates)
    if (r.constant == speed) return r.baud;
  return std::nullopt;
}

WrongSpeedUart::WrongSpeedUart(long sendBaud, long readBaud, std::uint64_t seed)
    : readBaud_(readBaud),
      step_(static_cast<double>(sendBaud) / static_cast<double>(readBaud)),
      // The first sample anywhere within the first of the reader's bit times.
      at_(static_cast<double>(seed % 1024) / 1024.0 * kEdgeFinding * step_) {}

bool WrongSpeedUart::Level(double at) const {
  const auto i = static_cast<std::size_t>(at);
  return i >= bits_.size() || bits_[i];
}

void WrongSpeedUart::Drop() {
  const auto done = static_cast<std::size_t>(at_);
  if (done < 4096) return;
  bits_.erase(bits_.begin(), bits_.begin() + static_cast<std::ptrdiff_t>(done));
  at_ -= static_cast<double>(done);
}

void WrongSpeedUart::Idle() {
  bits_.insert(bits_.end(), static_cast<std::size_t>(std::ceil(10.0 * step_)) + 10, true);
}

std::string WrongSpeedUart::Pass(std::string_view sent) {
  Drop();
  for (const char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    bits_.push_back(false);  // start bit
    for (int b = 0; b < 8; ++b) bits_.push_back(((byte >> b) & 1) != 0);
    bits_.push_back(true);  // stop bit
  }
  std::string read;
  while (true) {
    // The next falling edge from where the reader is: at once when the line
    // is low there after it last saw it high, else at a later bit's start.
    auto k = static_cast<std::size_t>(at_);
    if (k >= bits_.size()) break;
    double edge = at_;
    if (!(lastHigh_ && !bits_[k])) {
      bool high = bits_[k++];
      while (k < bits_.size() && !(high && !bits_[k])) high = bits_[k++];
      if (k >= bits_.size()) {
        at_ = static_cast<double>(bits_.size());
        lastHigh_ = high;
        break;
      }
      edge = static_cast<double>(k);
    }
    const double start = edge + kEdgeFinding * step_ / 2;
    if (static_cast<std::size_t>(start + 9.5 * step_) >= bits_.size()) {
      // The character's last samples are not on the wire yet.
      at_ = edge;
      lastHigh_ = true;
      break;
    }
    if (Level(start + 0.5 * step_)) {
      // Gone again by the middle of the start bit: no character.
      at_ = start + 0.5 * step_;
      lastHigh_ = true;
      continue;
    }
    unsigned value = 0;
    for (int b = 0; b < 8; ++b)
      if (Level(start + (1.5 + b) * step_)) value |= 1u << b;
    const bool stop = Level(start + 9.5 * step_);
    read.push_back(stop ? static_cast<char>(value) : '\0');
    at_ = start + 9.5 * step_;
    lastHigh_ = stop;
  }
  return read;
}

}  // namespace nmeasim
