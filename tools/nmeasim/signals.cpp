#include "nmeasim/signals.h"

#include <unistd.h>

#include <cerrno>

#include "nmeasim/pty.h"

namespace nmeasim {

volatile std::sig_atomic_t terminateSignal = 0;
volatile std::sig_atomic_t windowChanged = 0;
volatile std::sig_atomic_t childChanged = 0;

namespace {

constexpr int kLoopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD};
// Signals that end the process (or dump its core) and can be caught.
constexpr int kFatalSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,
                                 SIGXCPU, SIGXFSZ, SIGABRT,   SIGSEGV, SIGBUS,    SIGFPE,
                                 SIGILL,  SIGTRAP, SIGSTKFLT, SIGSYS,  SIGPWR};

void OnTerminate(int sig) {
  terminateSignal = sig;
}
void OnWindowChange(int) {
  windowChanged = 1;
}
void OnChild(int) {
  childChanged = 1;
}

// The raw terminal, for the handler of the fatal signals; -1 when none.
volatile std::sig_atomic_t rawFd = -1;
termios rawSaved{};
struct sigaction previous[NSIG];

void RestoreTerminal() {
  const int fd = rawFd;
  if (fd < 0) return;
  while (tcsetattr(fd, TCSAFLUSH, &rawSaved) < 0 && errno == EINTR) {
  }
}

// Gives the terminal back, then lets the signal take its previous course:
// the previous handler (a sanitizer's, say) or the default action. A fault
// raised by an instruction comes again on return, to the previous handler.
void OnFatal(int sig) {
  const int saved = errno;
  RestoreTerminal();
  rawFd = -1;
  sigaction(sig, &previous[sig], nullptr);
  if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) raise(sig);
  errno = saved;
}

// Gives the terminal its settings back and puts the previous handlers back.
void ReleaseTerminal() {
  RestoreTerminal();
  rawFd = -1;
  for (int sig : kFatalSignals) sigaction(sig, &previous[sig], nullptr);
}

}  // namespace

SignalSetup::SignalSetup() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kLoopSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &savedMask_);
  waitMask_ = savedMask_;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnTerminate;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  action.sa_handler = OnWindowChange;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = OnChild;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  for (int sig : kLoopSignals) sigdelset(&waitMask_, sig);
}

SignalSetup::~SignalSetup() {
  sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

RawTerminal::RawTerminal(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) < 0) throw SystemError("cannot read the terminal's settings", errno);
  termios raw = saved;
  cfmakeraw(&raw);
  rawSaved = saved;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnFatal;
  for (int sig : kFatalSignals) sigaction(sig, &action, &previous[sig]);
  rawFd = fd;
  while (tcsetattr(fd, TCSAFLUSH, &raw) < 0) {
    if (errno != EINTR) {
      const int err = errno;
      ReleaseTerminal();
      throw SystemError("cannot put the terminal in raw mode", err);
    }
  }
}

RawTerminal::~RawTerminal() {
  ReleaseTerminal();
}

}  // namespace nmeasim
