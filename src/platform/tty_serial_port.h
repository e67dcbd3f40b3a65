// The serial port on a POSIX terminal device, through termios.
//
// How this works: OpenPort maps the port text to a device path (see
// port_names.h), opens it with O_NOCTTY | O_NONBLOCK, takes it exclusively
// (TIOCEXCL and flock, so a second program cannot steal bytes), sets it raw
// at the requested line settings with CLOCAL, no hardware or software flow
// control, RTS dropped for "rs", and flushes stale input. Received bytes are
// read in blocks: InputPending() refills an internal buffer with one
// non-blocking read() when it is empty, and ReadChar() serves from it. During
// a run of the data notification's handler the buffer is refilled once: the
// handler drains that block and returns, and the next run takes the next
// block, so keys and signals are seen between blocks however fast bytes come.
// The
// saved termios settings are put back by ClosePort. A read that reports a
// hang-up (end of file, EIO) or any other error throws DeviceError.
#pragma once

#include <termios.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

namespace platform {

class TtySerialPort : public SerialPort {
 public:
  TtySerialPort() = default;
  ~TtySerialPort() override;
  TtySerialPort(const TtySerialPort&) = delete;
  TtySerialPort& operator=(const TtySerialPort&) = delete;

  void OpenPort(std::string_view openText) override;
  bool InputPending() override;
  char ReadChar() override;
  std::string_view Waiting() const override { return {buf_.data() + pos_, end_ - pos_}; }
  void Consume(std::size_t count) override { pos_ += std::min(count, end_ - pos_); }
  void ClosePort() override;
  bool IsOpen() const override { return fd_ >= 0; }

  // The descriptor to wait on (poll) for received bytes; -1 when closed.
  int Fd() const { return fd_; }
  // Whether bytes already read from the device wait in the buffer.
  bool Buffered() const { return pos_ < end_; }
  // Whether the line is slow: the last read found the device's queue empty,
  // or brought fewer than kTrickleBytes.
  bool Trickling() const { return trickling_; }
  static constexpr std::size_t kTrickleBytes = 256;
  const std::string& DevicePath() const { return path_; }

 protected:
  void NewRun() override { refilledThisRun_ = false; }

 private:
  int fd_ = -1;
  bool refilledThisRun_ = false;
  bool trickling_ = true;
  std::string path_;
  termios saved_{};
  bool haveSaved_ = false;
  std::array<char, 4096> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform
