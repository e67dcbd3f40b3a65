// Every signal the monitor handles, with one owner.
//
// How this works: the handlers only note the signal in a volatile
// std::sig_atomic_t and write a byte to a self-pipe, whose read end (Fd())
// the program's wait watches; the program then acts on what Take() reports,
// outside any handler. SIGINT, SIGTERM, SIGHUP and SIGQUIT are termination
// (the first one received is kept: StopSignal()); SIGWINCH is a resize,
// SIGTSTP (Ctrl-Z) a request to stop and SIGCONT the return from a stop.
// SIGPIPE and SIGXFSZ are ignored, so that a failing write reports EPIPE or
// EFBIG instead of killing the program. A SIGTSTP that was ignored when the
// program started (a shell without job control) stays ignored. The
// destructor puts every disposition back as it was. Only one may exist at a
// time.
#pragma once

#include <csignal>

#include "platform/posix/unique_fd.h"

namespace platform {

class Signals {
 public:
  // What arrived since the last Take(), apart from termination.
  struct Events {
    bool resized = false;
    bool stopRequested = false;  // SIGTSTP
    bool resumed = false;        // SIGCONT
    bool Any() const { return resized || stopRequested || resumed; }
  };

  // Installs the handlers; throws DeviceError when it cannot.
  Signals();
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // Readable while a signal waits to be taken.
  int Fd() const { return readEnd_.Get(); }
  // Empties the pipe and hands over the events noted since the last call.
  Events Take();
  // The termination signal received, or 0.
  int StopSignal() const;
  // Ends the program as signal `signo` would (a terminal that hung up counts
  // as SIGHUP), unless a termination signal came first.
  void NoteStop(int signo);
  // Stops the process as SIGTSTP's default action does; returns once it
  // continues (at once where the stop cannot happen, as in an orphaned
  // process group). Ctrl-Z is then handled again.
  void StopProcess();

 private:
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  bool handleStop_ = false;  // SIGTSTP was not ignored
};

}  // namespace platform
