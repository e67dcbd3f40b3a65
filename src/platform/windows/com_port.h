// The serial port on Windows: a COM port through the communications API.
//
// How this works: the answer to the port prompt is the port's number (3, or
// com3, for COM3); OpenPort opens \\.\COM<n> for reading and writing with
// overlapped I/O (Windows opens COM ports exclusively: a port another
// program holds is refused), sets the line from the open text (DcbFor:
// 4800 baud 8N1, binary, no flow control of any kind, DTR on as a Linux
// open leaves it, RTS off for "rs", parity errors not aborting reads), drops
// what the line received before, and starts reading. A port that does not
// exist, and an answer that is no number, are refused with the list of the
// COM ports present (the registry's SERIALCOMM map and the DOS device
// names), or how to find the port when there is none.
//
// Reading has two modes, so that an idle monitor is never woken and a busy
// one still sees every block at once. While the line is quiet one
// overlapped read of a single byte is in flight, with no time-outs: it ends
// only when a byte comes. Then reads of a whole block follow, with interval
// time-outs (each read ends 20 ms after the last byte, or 40 ms after it
// started), until one brings nothing: the line has gone quiet again. The
// read's event is what the wait watches (ReadEvent). InputPending() takes a
// completed read into the buffer and starts the next one, once per run of
// the data notification's handler, as on POSIX; ReadChar() and Waiting()
// serve from the buffer (when the read started after a block fails, the
// failure is reported once that block has been served). A read that fails because the device went
// away (a USB adapter unplugged: ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED,
// ERROR_DEVICE_REMOVED, ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED; ERROR_BROKEN_PIPE, a line
// that hung up) throws PortLost naming the port; any other failure DeviceError. ClosePort cancels
// the read in flight (waiting a second at most for a driver to end it), puts the port's settings
// back and closes it.
#pragma once

#include <windows.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_request.h"
#include "platform/windows/win_source.h"

namespace platform {

// What the answers look like, for failure messages.
inline constexpr std::string_view kComAnswersHelp =
    "answer the number of a COM port, for example 3 for COM3";

// The number of the COM port an answer names ("3", "com3", "COM3"; blanks
// around it ignored), or nothing.
std::optional<int> ComPortNumber(std::string_view portText);

// The ports present, for failure messages: "COM ports present: COM1, COM3"
// or how to find one when there is none.
std::string PresentPortsText(const std::vector<int>& ports);
// The numbers of the COM ports present, sorted.
std::vector<int> ComPortsPresent();

// The device settings for an open text, on top of the port's own.
DCB DcbFor(const OpenRequest& text, const DCB& current);
// Time-outs of the reads: a quiet line (one byte, no time-out) and a busy one.
COMMTIMEOUTS QuietLineTimeouts();
COMMTIMEOUTS BusyLineTimeouts();
// The read errors that mean the device went away.
bool PortGone(DWORD err);

class ComPort : public WinSource {
 public:
  static constexpr std::size_t kBlockBytes = 4096;
  static constexpr DWORD kByteGapMs = 20;
  static constexpr DWORD kLongestReadMs = 40;

  // `devicePrefix` comes before "COM<n>" in the path opened.
  explicit ComPort(std::wstring devicePrefix = L"\\\\.\\") : prefix_(std::move(devicePrefix)) {}
  ~ComPort() override;
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  bool InputPending() override;
  char ReadChar() override;
  std::string_view Waiting() const override { return {buf_.data() + pos_, end_ - pos_}; }
  void Consume(std::size_t count) override;
  void ClosePort() override;
  // The DCB's BaudRate set to `baud`; the driver's received bytes and the
  // block not yet served are dropped (the read in flight goes on).
  void SetSpeed(long baud) override;
  bool HasLineSpeed() const override { return true; }
  bool IsOpen() const override { return port_ != INVALID_HANDLE_VALUE; }

  HANDLE ReadEvent() const override { return IsOpen() ? overlapped_->hEvent : nullptr; }
  // "COM3"
  const std::string& Name() const { return name_; }

 protected:
  void OpenParsed(const OpenRequest& request) override;
  void NewRun() override { refilledThisRun_ = false; }

 private:
  // Starts the next read, in the mode the line is in.
  void StartRead();
  // Takes the read in flight if it has ended; false while it goes on.
  bool TakeRead();
  [[noreturn]] void FailRead(DWORD err);

  std::wstring prefix_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<OVERLAPPED> overlapped_ = std::make_unique<OVERLAPPED>();
  bool reading_ = false;
  bool busy_ = false;  // reading blocks with interval time-outs
  bool refilledThisRun_ = false;
  std::string name_;
  DCB saved_{};
  bool haveSaved_ = false;
  // The read in flight and where it puts its bytes. On the heap: a read
  // that a driver never ends, even when cancelled, keeps them (ClosePort
  // leaves them to it rather than have it write into freed memory).
  std::unique_ptr<char[]> readBuf_ = std::make_unique<char[]>(kBlockBytes);
  // A failure of the read started after a block came: reported by the next
  // InputPending, once the block has been served.
  std::exception_ptr deferred_;
  std::array<char, kBlockBytes> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform
