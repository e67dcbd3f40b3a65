// Waiting for keys, received bytes and the console's stop events on Windows.
//
// How this works: WaitForInput is one WaitForMultipleObjects on the stop event,
// the console's input handle (signalled while input records wait) and the read
// event of the port's open source (win_source.h; signalled when its overlapped
// read has completed), with no time-out when nothing is due, so an idle program
// costs nothing. It first looks without waiting; when nothing is there it
// brings the screen up to date (WhenIdle) and blocks. While input keeps coming
// without a pause the screen is brought up to date every kLongestUnshownMs. The
// port gathers bytes itself (its reads end 20 ms after the last byte,
// com_port.h), so the wait needs no gathering of its own.
//
// Ctrl-C, Ctrl-Break, closing the console window, logging off and shutting
// down reach the program as control events on a thread of the system's.
// The handler (OnControl) notes which, as the number of the POSIX signal
// that means the same (Ctrl-C SIGINT 2, Ctrl-Break SIGBREAK 21, the window
// closed the hang-up 1, log-off and shut-down SIGTERM 15), and sets the
// stop event; the program then ends in good order through the shell's
// stop-signal ending. For the close, log-off and shut-down events the
// system ends the process as soon as the handler returns, so the handler
// waits (a few seconds at most) until main() calls Finished(), once the
// console has been put back. Only one WinEvents may exist at a time.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/events.h"

namespace platform {

// Stop codes, numbered as the POSIX signals that mean the same.
inline constexpr int kStopHangUp = 1;  // the console window was closed
inline constexpr int kStopCtrlC = 2;   // SIGINT
inline constexpr int kStopTerm = 15;   // log-off, shut-down
inline constexpr int kStopBreak = 21;  // SIGBREAK
// How long the handler of a closing console waits for the program to end.
inline constexpr DWORD kCloseGraceMs = 4000;

class WinEvents : public Events {
 public:
  // `consoleInput` is what signals a waiting key (the console's input
  // handle, or an event in tests); `serialEvent` the port's read event,
  // nullptr while no port is open; `keysQueued` whether keys already read
  // wait in memory; `serialBuffered` whether received bytes do. Installs the
  // control handler when `installHandler`.
  WinEvents(HANDLE consoleInput, std::function<HANDLE()> serialEvent,
            std::function<bool()> keysQueued, std::function<bool()> serialBuffered,
            bool installHandler = true);
  ~WinEvents() override;
  WinEvents(const WinEvents&) = delete;
  WinEvents& operator=(const WinEvents&) = delete;

  Wake WaitForInput() override;
  Wake WaitForInputUntil(Clock::time_point deadline) override;
  // Like WaitForInput, but ignores the serial port: for line input.
  Wake WaitForKey();
  // WaitForKey that ends at `deadline` too.
  Wake WaitForKeyUntil(Clock::time_point deadline) override;
  int StopSignal() const override;
  // A wait that blocks ends after the milliseconds this gives (-1: none):
  // the open source's time to give up on a connection it is making; the
  // wait then returns as for input, and the source looks.
  void WhenSourceDue(std::function<int()> dueMs) { sourceDue_ = std::move(dueMs); }

  // The control handler: notes the stop and wakes the wait. TRUE: handled.
  static BOOL WINAPI OnControl(DWORD controlType);
  // The program has put the console back: a closing console may go.
  static void Finished();

 private:
  Wake Wait(bool withSerial, std::optional<Clock::time_point> deadline = std::nullopt);
  void Show();

  HANDLE consoleInput_;
  std::function<HANDLE()> serialEvent_;
  std::function<bool()> keysQueued_;
  std::function<bool()> serialBuffered_;
  std::function<int()> sourceDue_;
  bool handlerInstalled_ = false;
  std::chrono::steady_clock::time_point broughtUpToDate_{};
};

}  // namespace platform
