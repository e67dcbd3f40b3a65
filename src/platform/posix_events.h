// Waiting for keys, received bytes and signals on POSIX.
//
// How this works: WaitForInput blocks in poll() on the terminal's input, the
// serial port's descriptor and a self-pipe, with no timeout, so an idle
// program costs nothing. The handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT
// only note the signal in a std::sig_atomic_t and write a byte to the
// self-pipe, which wakes the poll; the caller then ends the program in good
// order. SIGWINCH is passed on to the handler that was there before (ncurses',
// which then reports KEY_RESIZE) and wakes the poll too. SIGPIPE and SIGXFSZ
// are ignored, so a failing write reports EPIPE or EFBIG instead of killing
// the program. A terminal that hangs up counts as SIGHUP. The destructor puts
// the previous signal dispositions back. Only one PosixEvents may exist at a
// time; build it after the terminal session has started.
#pragma once

#include <functional>

#include "platform/events.h"
#include "platform/tty_serial_port.h"

namespace platform {

class PosixEvents : public Events {
 public:
  // `serialFd` gives the descriptor to watch (-1: none), `serialBuffered`
  // whether received bytes already wait in memory.
  PosixEvents(int terminalFd, std::function<int()> serialFd, std::function<bool()> serialBuffered);
  // Watches `serial`, which must outlive this object.
  PosixEvents(int terminalFd, const TtySerialPort& serial)
      : PosixEvents(
            terminalFd, [&serial] { return serial.Fd(); },
            [&serial] { return serial.Buffered(); }) {}
  ~PosixEvents() override;
  PosixEvents(const PosixEvents&) = delete;
  PosixEvents& operator=(const PosixEvents&) = delete;

  Wake WaitForInput() override;
  // Like WaitForInput, but ignores the serial port: for line input.
  Wake WaitForKey();
  int StopSignal() const override;
  // False when the last wait returned for the serial port alone: then no
  // key and no resize can be waiting, and the keyboard need not look.
  bool KeysMayWait() const { return keysMayWait_; }

 private:
  Wake Wait(bool withSerial);

  int terminalFd_;
  std::function<int()> serialFd_;
  std::function<bool()> serialBuffered_;
  bool keysMayWait_ = true;
};

}  // namespace platform
