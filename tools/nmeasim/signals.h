// The signals of a run and the user's terminal while --run has it raw.
//
// How this works: the signals the loop acts on (SIGINT, SIGTERM, SIGHUP,
// SIGWINCH, SIGCHLD) are blocked except while the loop waits in ppoll();
// their handlers only set the flags below. Other signals that end a process
// and can be caught (SIGQUIT, SIGUSR1, SIGABRT, SIGSEGV and the like) find
// a handler that gives the user's terminal its settings back and then lets
// the signal do what it would have done. SIGKILL cannot be caught: after it
// the terminal stays as the run left it.
#pragma once

#include <signal.h>
#include <termios.h>

#include <csignal>

namespace nmeasim {

// Set by the handlers; read and cleared by the loop.
extern volatile std::sig_atomic_t terminateSignal;  // SIGINT, SIGTERM or SIGHUP
extern volatile std::sig_atomic_t windowChanged;    // SIGWINCH
extern volatile std::sig_atomic_t childChanged;     // SIGCHLD

// Installs the handlers and blocks the loop's signals for the object's life.
class SignalSetup {
 public:
  SignalSetup();
  ~SignalSetup();
  SignalSetup(const SignalSetup&) = delete;
  SignalSetup& operator=(const SignalSetup&) = delete;

  // The mask in force while waiting: the caller's, with our signals let in.
  const sigset_t* WaitMask() const { return &waitMask_; }

 private:
  sigset_t waitMask_;
  sigset_t savedMask_;
};

// Puts a terminal raw and gives it back its settings when the object goes,
// or when a signal that ends the process arrives first.
class RawTerminal {
 public:
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
};

}  // namespace nmeasim
