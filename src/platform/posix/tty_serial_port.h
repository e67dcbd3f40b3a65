// The serial port on a POSIX terminal device, through termios.
//
// How this works: OpenPort finds the device the port text names (see
// posix/port_names.h and device_lookup.h) and takes it in steps, each named below
// in tty_serial_port.cpp: open it with O_NOCTTY | O_NONBLOCK; refuse it when
// it is the program's own terminal or no terminal at all; read its settings;
// lock it (flock); take it exclusively (TIOCEXCL), so that no program other
// than root's opens it after this one; set it raw at the requested line
// settings (see serial_settings.h); drop RTS for "rs"; flush stale input;
// note which other programs had it open already (port_users.h), since
// TIOCEXCL does not keep those from taking bytes away. A step that fails
// closes the descriptor again; once the lock is held, it also puts back what
// the earlier steps changed. Every call that a signal can interrupt is
// retried on EINTR, and open, read and close go through the system-call seam
// (system_calls.h) so that tests can make them fail.
//
// Received bytes are read in blocks: InputPending() refills an internal
// buffer with one non-blocking read() when it is empty, and ReadChar() serves
// from it. During a run of the data notification's handler the buffer is
// refilled once: the handler drains that block and returns, and the next run
// takes the next block, so keys and signals are seen between blocks however
// fast bytes come; Waiting() shows the block, for readers that take it at
// once. On the way out KeepToWhatWaits bounds the reads to what the device
// held at that moment. The saved termios settings are put back by ClosePort. A read that
// reports a hang-up (end of file, EIO) throws PortLost, any other error
// DeviceError.
#pragma once

#include <termios.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/posix_source.h"
#include "platform/posix/unique_fd.h"

namespace platform {

class TtySerialPort : public PosixSource {
 public:
  // Devices named by port answers are looked up under deviceRoot/dev, and
  // the other programs that hold them under deviceRoot/proc (a folder of
  // stand-ins in tests).
  explicit TtySerialPort(std::string deviceRoot = "/") : root_(std::move(deviceRoot)) {}
  ~TtySerialPort() override;
  TtySerialPort(const TtySerialPort&) = delete;
  TtySerialPort& operator=(const TtySerialPort&) = delete;

  bool InputPending() override;
  char ReadChar() override;
  std::string_view Waiting() const override { return {buf_.data() + pos_, end_ - pos_}; }
  void Consume(std::size_t count) override { pos_ += std::min(count, end_ - pos_); }
  void ClosePort() override;
  // The line at `baud` at once (TCSANOW), what came before flushed.
  void SetSpeed(long baud) override;
  bool HasLineSpeed() const override { return true; }
  bool IsOpen() const override { return static_cast<bool>(fd_); }
  // Found in deviceRoot/proc when the port opened (port_users.h).
  std::vector<std::string> OtherUsers() const override { return otherUsers_; }
  // The device's input queue as FIONREAD counts it now, at most
  // kMostKeptBytes: reads take no more than that from here on.
  void KeepToWhatWaits() override;
  static constexpr std::size_t kMostKeptBytes = 64 * 1024;

  int Fd() const override { return fd_.Get(); }
  std::size_t LastRead() const override { return lastRead_; }
  const std::string& DevicePath() const { return path_; }

 protected:
  void OpenParsed(const OpenRequest& request) override;
  void NewRun() override { refilledThisRun_ = false; }

 private:
  void NoteOtherUsers();

  std::string root_;
  UniqueFd fd_;
  bool refilledThisRun_ = false;
  std::size_t lastRead_ = 0;
  std::string path_;
  std::string shown_;  // path_ as messages show it
  std::vector<std::string> otherUsers_;
  termios saved_{};
  bool haveSaved_ = false;
  std::array<char, kBlockBytes> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  // Set by KeepToWhatWaits: the bytes the device may still give.
  std::optional<std::size_t> left_;
};

}  // namespace platform
