#include "platform/posix/posix_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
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
  const int savedErrno = errno;
  if (gStopSignal == 0) gStopSignal = signo;
  WakeUp();
  errno = savedErrno;
}

extern "C" void OnWindowChange(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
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
  while (read(gWakeReadFd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

PosixEvents::PosixEvents(int terminalFd, std::function<int()> serialFd,
                         std::function<bool()> serialBuffered,
                         std::function<std::size_t()> serialLastRead)
    : terminalFd_(terminalFd),
      serialFd_(std::move(serialFd)),
      serialBuffered_(std::move(serialBuffered)),
      serialLastRead_(std::move(serialLastRead)) {
  if (gInstalled) throw std::logic_error("PosixEvents: only one may exist at a time");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    ThrowSystemError("cannot create the wake-up pipe", errno);
  gWakeReadFd = fds[0];
  gWakeWriteFd = fds[1];
  gStopSignal = 0;
  OpenGathering();

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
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
  if (gatherFd_ >= 0) close(gatherFd_);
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

std::optional<Wake> PosixEvents::Woken(const pollfd* fds) {
  if (fds[0].revents & POLLIN) DrainWakeUps();
  if (gStopSignal != 0) return Wake::kSignal;
  if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // The terminal is gone: end as its hang-up signal would.
    gStopSignal = SIGHUP;
    return Wake::kSignal;
  }
  // A key, or a resize (wake-up byte alone: ncurses has a KEY_RESIZE).
  if (fds[1].revents & POLLIN || fds[0].revents & POLLIN) return Wake::kInput;
  return std::nullopt;
}

void PosixEvents::Show() {
  BringUpToDate();
  broughtUpToDate_ = std::chrono::steady_clock::now();
}

void PosixEvents::OpenGathering() {
  // Without epoll (a terminal descriptor it does not take) the gathering
  // uses poll().
  gatherFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (gatherFd_ < 0) return;
  for (const int fd : {gWakeReadFd, terminalFd_}) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = fd;
    if (epoll_ctl(gatherFd_, EPOLL_CTL_ADD, fd, &watch) != 0) {
      close(gatherFd_);
      gatherFd_ = -1;
      return;
    }
  }
}

bool PosixEvents::Gather() {
  // Interrupted by a signal: its wake-up byte is in the pipe, and the poll
  // after this one sees it.
  int n = 0;
  if (gatherFd_ >= 0) {
    epoll_event ready[2];
    n = epoll_wait(gatherFd_, ready, 2, kGatherTimeMs);
    if (n < 0 && errno != EINTR) ThrowSystemError("cannot wait for input (epoll_wait)", errno);
  } else {
    pollfd fds[2] = {{gWakeReadFd, POLLIN, 0}, {terminalFd_, POLLIN, 0}};
    n = poll(fds, 2, kGatherTimeMs);
    if (n < 0 && errno != EINTR) ThrowSystemError("cannot wait for input (poll)", errno);
  }
  return n == 0 && gStopSignal == 0;
}

Wake PosixEvents::Wait(bool withSerial) {
  keysMayWait_ = true;
  if (gStopSignal != 0) return Wake::kSignal;
  if (withSerial && serialBuffered_ && serialBuffered_()) return Wake::kInput;
  const int serialFd = withSerial && serialFd_ ? serialFd_() : -1;
  // A read that found nothing (the line went quiet) or a burst's worth ends
  // the gathering, and so does one of more than a few bytes right after a
  // wait that blocked (the start of a burst).
  if (lineSlow_) {
    const std::size_t last = serialFd >= 0 && serialLastRead_ ? serialLastRead_() : 0;
    lineSlow_ = last > 0 && last < (gathered_ ? kBurstBytes : kFewBytes);
  }
  gathered_ = false;
  // A key or a signal during the gathering is still there for the poll
  // below, which then returns at once and says which.
  if (lineSlow_) {
    Show();
    gathered_ = true;
    // The time ran out with no key and no signal: the port is read next,
    // without a poll that would only say what the read finds out.
    if (Gather()) {
      keysMayWait_ = false;
      return Wake::kInput;
    }
  }
  // First a look without waiting: in a burst, or after a gathering that a
  // key or a signal cut short, input may already be there.
  int timeout = 0;
  while (true) {
    if (gStopSignal != 0) return Wake::kSignal;
    const int outputFd = timeout < 0 && outputWaits_ ? outputWaits_() : -1;
    pollfd fds[4] = {
        {gWakeReadFd, POLLIN, 0},
        {terminalFd_, POLLIN, 0},
        {serialFd, POLLIN, 0},
        {outputFd, POLLOUT, 0},
    };
    const int n = poll(fds, 4, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("cannot wait for input (poll)", errno);
    }
    if (n == 1 && fds[3].revents != 0) {
      // The terminal takes more: the frame that waited goes out.
      Show();
      continue;
    }
    if (n == 0) {
      timeout = -1;  // nothing yet: block, with no timeout
      lineSlow_ = false;
      Show();
      continue;
    }
    // Input is there at once: a burst, or the end of the gathering. The
    // screen catches up now and then.
    if (timeout == 0 && std::chrono::steady_clock::now() - broughtUpToDate_ >=
                            std::chrono::milliseconds(kLongestUnshownMs))
      Show();
    if (const std::optional<Wake> wake = Woken(fds)) return *wake;
    // The port: bytes, or a hang-up or error that its next read reports.
    // Bytes that had to be waited for come from a line slower than the
    // program: the next wait lets them gather.
    if (timeout < 0) lineSlow_ = true;
    keysMayWait_ = fds[0].revents != 0 || fds[1].revents != 0;
    return Wake::kInput;
  }
}

}  // namespace platform
