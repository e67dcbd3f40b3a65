#include "platform/posix/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <stdexcept>

#include "platform/device_error.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gStopRequested = 0;
volatile std::sig_atomic_t gResumed = 0;
volatile std::sig_atomic_t gWakeFd = -1;
bool gInstalled = false;

// Every signal whose disposition is changed, with the one it had.
constexpr int kHandled[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGWINCH,
                            SIGTSTP, SIGCONT, SIGPIPE, SIGXFSZ};
struct sigaction gOld[std::size(kHandled)];
bool gChanged[std::size(kHandled)];

void WakeUp() {
  const int fd = gWakeFd;
  if (fd < 0) return;
  const char byte = 0;
  // A full pipe already holds a wake-up; nothing is lost.
  [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
}

extern "C" void OnStop(int signo) {
  const int savedErrno = errno;
  if (gStopSignal == 0) gStopSignal = signo;
  WakeUp();
  errno = savedErrno;
}

extern "C" void OnTerminalSignal(int signo) {
  const int savedErrno = errno;
  if (signo == SIGWINCH) gResized = 1;
  if (signo == SIGTSTP) gStopRequested = 1;
  if (signo == SIGCONT) gResumed = 1;
  WakeUp();
  errno = savedErrno;
}

struct sigaction Action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (handler == OnStop) {
    // No SA_RESTART: a write that blocks (a named pipe nobody reads) ends
    // with EINTR, so that the program can end as the signal asks.
    for (int signo : kStopSignals) sigaddset(&action.sa_mask, signo);
  } else {
    action.sa_flags = SA_RESTART;
  }
  return action;
}

std::size_t Slot(int signo) {
  for (std::size_t i = 0; i < std::size(kHandled); ++i)
    if (kHandled[i] == signo) return i;
  throw std::logic_error("Signals: a signal it does not handle");
}

void Install(int signo, void (*handler)(int)) {
  const std::size_t i = Slot(signo);
  const struct sigaction action = Action(handler);
  if (sigaction(signo, &action, &gOld[i]) != 0)
    ThrowSystemError("cannot set the handler of a signal", errno);
  gChanged[i] = true;
}

void RestoreAll() {
  for (std::size_t i = 0; i < std::size(kHandled); ++i) {
    if (gChanged[i]) sigaction(kHandled[i], &gOld[i], nullptr);
    gChanged[i] = false;
  }
}

}  // namespace

Signals::Signals() {
  if (gInstalled) throw std::logic_error("Signals: only one may exist at a time");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    ThrowSystemError("cannot create the wake-up pipe", errno);
  readEnd_.Reset(fds[0]);
  writeEnd_.Reset(fds[1]);
  gStopSignal = 0;
  gResized = 0;
  gStopRequested = 0;
  gResumed = 0;
  gWakeFd = writeEnd_.Get();
  gInstalled = true;
  try {
    for (int signo : kStopSignals) Install(signo, OnStop);
    for (int signo : kIgnoredSignals) Install(signo, SIG_IGN);
    Install(SIGWINCH, OnTerminalSignal);
    Install(SIGCONT, OnTerminalSignal);
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    handleStop_ = (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_IGN;
    if (handleStop_) Install(SIGTSTP, OnTerminalSignal);
  } catch (...) {
    RestoreAll();
    gWakeFd = -1;
    gInstalled = false;
    throw;
  }
}

Signals::~Signals() {
  RestoreAll();
  gWakeFd = -1;
  gInstalled = false;
}

Signals::Events Signals::Take() {
  char bytes[64];
  while (read(readEnd_.Get(), bytes, sizeof bytes) > 0) {
  }
  // Each flag is read and cleared after the pipe is empty: a signal that
  // comes in between leaves its byte for the next Take.
  Events events;
  if (gResized) {
    gResized = 0;
    events.resized = true;
  }
  if (gStopRequested) {
    gStopRequested = 0;
    events.stopRequested = true;
  }
  if (gResumed) {
    gResumed = 0;
    events.resumed = true;
  }
  return events;
}

int Signals::StopSignal() const {
  return gStopSignal;
}

void Signals::NoteStop(int signo) {
  if (gStopSignal == 0) gStopSignal = signo;
}

void Signals::StopProcess() {
  if (!handleStop_) return;
  const struct sigaction stop = Action(SIG_DFL);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  raise(SIGTSTP);  // the process stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &old, nullptr);
  const struct sigaction handle = Action(OnTerminalSignal);
  sigaction(SIGTSTP, &handle, nullptr);
  // The return is handled by the caller, which called this: SIGCONT's
  // report is not needed again.
  gResumed = 0;
}

}  // namespace platform
