/*
 * Turns signals into something poll() can wait on. The handlers and the object share file-level
 * globals: a stop handler records its signal in gStopSignal and writes to the pipe, and Wait()
 * checks that variable both before and after it sleeps. The constructor creates the pipe before it
 * installs a handler, and the destructor puts the old handlers back before it closes the pipe, so
 * that a handler does not write to a closed descriptor.
 */
#include "platform/posix_events.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "platform/device_error.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gWakeWriteFd = -1;
int gWakeReadFd = -1;
bool gInstalled = false;

struct sigaction gOldStop[std::size(kStopSignals)];
struct sigaction gOldIgnored[std::size(kIgnoredSignals)];
struct sigaction gOldWinch;

void WakeUp() {
  const int fd = gWakeWriteFd;
  if (fd < 0) return;
  const char byte = 0;
  // A full pipe already holds a wake-up; nothing is lost.
  [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
}

extern "C" void OnStopSignal(int signo) {
  // The write may change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  // The first stop signal is the one reported; later ones only write another byte.
  if (gStopSignal == 0) gStopSignal = signo;
  WakeUp();
  errno = savedErrno;
}

extern "C" void OnWindowChange(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // The flag tells which handler field is valid; the two may share storage.
  if (gOldWinch.sa_flags & SA_SIGINFO) {
    if (gOldWinch.sa_sigaction) gOldWinch.sa_sigaction(signo, info, context);
  } else if (gOldWinch.sa_handler != SIG_DFL && gOldWinch.sa_handler != SIG_IGN &&
             gOldWinch.sa_handler != nullptr) {
    gOldWinch.sa_handler(signo);
  }
  WakeUp();
  errno = savedErrno;
}

void Install(int signo, const struct sigaction& action, struct sigaction& old) {
  if (sigaction(signo, &action, &old) != 0)
    ThrowSystemError("cannot set the handler of a signal", errno);
}

void DrainWakeUps() {
  char bytes[64];
  // The pipe does not block, so read() fails once it is empty and ends the loop.
  while (read(gWakeReadFd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

PosixEvents::PosixEvents(int terminalFd, std::function<int()> serialFd,
                         std::function<bool()> serialBuffered)
    : terminalFd_(terminalFd),
      serialFd_(std::move(serialFd)),
      serialBuffered_(std::move(serialBuffered)) {
  if (gInstalled) throw std::logic_error("PosixEvents: only one may exist at a time");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    ThrowSystemError("cannot create the wake-up pipe", errno);
  gWakeReadFd = fds[0];
  gWakeWriteFd = fds[1];
  gStopSignal = 0;

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // Each stop signal holds off the others while its handler runs, so the test and store of
  // gStopSignal cannot interleave.
  for (int signo : kStopSignals) sigaddset(&stop.sa_mask, signo);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    Install(kStopSignals[i], stop, gOldStop[i]);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i)
    Install(kIgnoredSignals[i], ignore, gOldIgnored[i]);

  // The old handler is read by OnWindowChange, so fetch it before ours runs.
  sigaction(SIGWINCH, nullptr, &gOldWinch);
  struct sigaction winch {};
  winch.sa_sigaction = OnWindowChange;
  winch.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&winch.sa_mask);
  struct sigaction unused {};
  Install(SIGWINCH, winch, unused);
  gInstalled = true;
}

PosixEvents::~PosixEvents() {
  sigaction(SIGWINCH, &gOldWinch, nullptr);
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i)
    sigaction(kIgnoredSignals[i], &gOldIgnored[i], nullptr);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &gOldStop[i], nullptr);
  const int writeFd = gWakeWriteFd;
  gWakeWriteFd = -1;
  close(writeFd);
  close(gWakeReadFd);
  gWakeReadFd = -1;
  gInstalled = false;
}

Wake PosixEvents::WaitForInput() {
  return Wait(true);
}

Wake PosixEvents::WaitForKey() {
  return Wait(false);
}

int PosixEvents::StopSignal() const {
  return gStopSignal;
}

Wake PosixEvents::Wait(bool withSerial) {
  // The early returns below leave this true, so the caller still looks at the keyboard.
  keysMayWait_ = true;
  while (true) {
    if (gStopSignal != 0) return Wake::kSignal;
    // Bytes already taken from the descriptor no longer show in poll(), which could sleep while
    // they wait.
    if (withSerial && serialBuffered_ && serialBuffered_()) return Wake::kInput;
    // poll() skips a negative descriptor and reports no events for it.
    pollfd fds[3] = {
        {gWakeReadFd, POLLIN, 0},
        {terminalFd_, POLLIN, 0},
        {withSerial && serialFd_ ? serialFd_() : -1, POLLIN, 0},
    };
    const int n = poll(fds, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("cannot wait for input (poll)", errno);
    }
    // Emptying the pipe before the check below means that a signal arriving in between is still
    // seen there.
    if (fds[0].revents & POLLIN) DrainWakeUps();
    if (gStopSignal != 0) return Wake::kSignal;
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The terminal is gone: end as its hang-up signal would.
      gStopSignal = SIGHUP;
      return Wake::kSignal;
    }
    // Serial data alone leaves both at 0 and gives false; a resize puts a byte in the pipe and
    // gives true.
    keysMayWait_ = fds[0].revents != 0 || fds[1].revents != 0;
    // A resize (wake-up byte alone) also returns: ncurses has a KEY_RESIZE.
    // A hang-up or error on the serial port returns too: its next read
    // reports it.
    return Wake::kInput;
  }
}

}  // namespace platform
