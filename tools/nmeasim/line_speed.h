// The speed of the simulated wire, and what the other side reads when its
// line is set to another speed.
//
// How this works: a receiver sends at its own speed whatever the other side
// does. A UART set to another speed reads the same wire: it waits for a
// falling edge (a start bit), samples the line in the middle of each of its
// own bit times, eight data bits and the stop bit, and hands on the byte;
// a stop bit that reads low is a framing error, which a raw termios line
// reads as a NUL. WrongSpeedUart does exactly that with the bits of the
// bytes sent (start bit, eight data bits least significant first, stop
// bit) at the sending speed, and an idle (high) line between bursts. The
// result is the framing garbage a monitor at the wrong speed gets, the same
// for the same bytes; the seed only places the first sample within the
// receiving UART's bit time.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nmeasim {

// The standard rates --baud takes.
inline constexpr long kBaudRates[] = {1200,  2400,   4800,   9600,   19200, 38400,
                                      57600, 115200, 230400, 460800, 921600};

// The termios constant of a standard rate; B0 for any other.
speed_t BaudConstant(long baud);
// The input speed a terminal is set to, in baud; nothing when `fd` is no
// terminal or the speed is none of kBaudRates. On Linux the master of a
// pseudo-terminal reads the settings of its slave, which the monitor sets.
std::optional<long> LineSpeedOf(int fd);

class WrongSpeedUart {
 public:
  // Bytes sent at sendBaud, read at readBaud.
  WrongSpeedUart(long sendBaud, long readBaud, std::uint64_t seed);

  long ReadBaud() const { return readBaud_; }
  // What the reading side has received of `sent`, which follows what was
  // passed before on the wire without a pause.
  std::string Pass(std::string_view sent);
  // The line is idle (high) for a while: between two bursts.
  void Idle();

 private:
  // The line's level at `at`, in bit times of the sender from the start of
  // bits_; high past the end (while nothing is sent, the line idles high).
  bool Level(double at) const;
  void Drop();

  long readBaud_;
  double step_;             // the reader's bit time in the sender's
  std::vector<bool> bits_;  // the wire, one entry per bit time of the sender
  double at_ = 0;           // where the reader is, in the sender's bit times
  bool lastHigh_ = true;    // the level the reader last saw
};

}  // namespace nmeasim
