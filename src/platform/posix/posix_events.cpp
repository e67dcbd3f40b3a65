#include "platform/posix/posix_events.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/device_error.h"

namespace platform {

WaitDecision DecideWait(const WaitFacts& f) {
  using Next = WaitDecision::Next;
  WaitDecision d;
  d.lineSlow = f.lineSlow;
  d.gathered = f.gathered;
  switch (f.moment) {
    case WaitMoment::kStart:
      if (!f.lineSlow || f.lastRead == 0 || f.keysWait) {
        // Not known to be slow, or the line went quiet (a read that found
        // nothing), or keys wait for the rest of a sequence: look.
        d.lineSlow = false;
        d.gathered = false;
        d.next = Next::kLook;
      } else if (f.lastRead < (f.gathered ? kBurstBytes : kFewBytes)) {
        // A slow line's few bytes, or less than a burst's worth after a
        // gathering: gather.
        d.gathered = true;
        d.show = true;
        d.next = Next::kGather;
      } else {
        // More: the look tells a burst (more there at once) from a fast
        // line's chunk, or the rest of what it brought in a gathering.
        d.next = Next::kLook;
      }
      break;
    case WaitMoment::kGatheringRanOut:
      // The port is read next, without a poll that would only say what the
      // read finds out.
      d.next = Next::kReturn;
      break;
    case WaitMoment::kGatheringCutShort:
      d.next = Next::kLook;  // the key or the signal is there for the look
      break;
    case WaitMoment::kNothingAtOnce:
      // A steady line took all there was: it gathers, whatever its rate.
      // Otherwise the line is quiet, and the wait blocks.
      d.show = true;
      d.gathered = f.lineSlow;
      d.next = f.lineSlow ? Next::kGather : Next::kBlock;
      break;
    case WaitMoment::kInputAtOnce:
      // More at once right after a gathering is the rest of what a fast
      // line brought in it; more at once again, or after a wait that
      // blocked, is a burst. The screen catches up now and then.
      d.lineSlow = f.lineSlow && f.gathered;
      d.gathered = false;
      d.show = f.sinceShown >= std::chrono::milliseconds(kLongestUnshownMs);
      d.next = Next::kReturn;
      break;
    case WaitMoment::kInputAfterBlocking:
      // Bytes that had to be waited for come from a line slower than the
      // program: the next wait lets them gather. Bytes that ended the wait
      // at once are a burst's, which the program caught up with.
      if (f.portWoke) d.lineSlow = f.sinceShown >= kLinePause;
      d.next = Next::kReturn;
      break;
    case WaitMoment::kTerminalTookMore:
      d.show = true;  // the frame that waited goes out
      d.next = Next::kBlock;
      break;
  }
  return d;
}

PosixEvents::PosixEvents(int terminalFd, std::function<int()> serialFd,
                         std::function<bool()> serialBuffered,
                         std::function<std::size_t()> serialLastRead)
    : terminalFd_(terminalFd),
      serialFd_(std::move(serialFd)),
      serialBuffered_(std::move(serialBuffered)),
      serialLastRead_(std::move(serialLastRead)) {
  OpenGathering();
}

Wake PosixEvents::WaitForInput() {
  return Wait(true);
}

Wake PosixEvents::WaitForKey() {
  return Wait(false);
}

Wake PosixEvents::WaitForKeyUntil(Clock::time_point deadline) {
  return Wait(false, deadline);
}

Wake PosixEvents::WaitForInputUntil(Clock::time_point deadline) {
  return Wait(true, deadline);
}

int PosixEvents::BlockMs(const Waiting& w) {
  if (!w.deadline) return w.blockMs;
  // Rounded up, so that a wait never ends before the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*w.deadline - Clock::now()).count();
  const int deadlineMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
  return w.blockMs < 0 ? deadlineMs : std::min(w.blockMs, deadlineMs);
}

int PosixEvents::StopSignal() const {
  return signals_.StopSignal();
}

std::optional<Wake> PosixEvents::Woken(const pollfd* fds) {
  if (fds[0].revents & POLLIN) {
    const Signals::Events events = signals_.Take();
    if (signals_.StopSignal() == 0 && events.Any() && terminalSignalled_)
      terminalSignalled_(events);
  }
  if (signals_.StopSignal() != 0) return Wake::kSignal;
  if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // The terminal is gone: end as its hang-up signal would.
    signals_.NoteStop(SIGHUP);
    return Wake::kSignal;
  }
  // A key, or a signal that was acted on: the keyboard looks next.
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
  gatherFd_.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!gatherFd_) return;
  for (const int fd : {signals_.Fd(), terminalFd_}) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = fd;
    if (epoll_ctl(gatherFd_.Get(), EPOLL_CTL_ADD, fd, &watch) != 0) {
      gatherFd_.Reset();
      return;
    }
  }
}

bool PosixEvents::Gather() {
  ++counts_.gatherings;
  // Interrupted by a signal: its wake-up byte is in the pipe, and the look
  // after this one sees it.
  int n = 0;
  const bool away = TerminalAway();
  if (gatherFd_ && !away) {
    epoll_event ready[2];
    n = epoll_wait(gatherFd_.Get(), ready, 2, kGatherTimeMs);
    if (n < 0 && errno != EINTR) ThrowSystemError("cannot wait for input (epoll_wait)", errno);
  } else {
    pollfd fds[2] = {{signals_.Fd(), POLLIN, 0}, {away ? -1 : terminalFd_, POLLIN, 0}};
    n = poll(fds, 2, kGatherTimeMs);
    if (n < 0 && errno != EINTR) ThrowSystemError("cannot wait for input (poll)", errno);
  }
  return n == 0 && signals_.StopSignal() == 0;
}

Wake PosixEvents::Wait(bool withSerial, std::optional<Clock::time_point> deadline) {
  keysMayWait_ = true;
  if (signals_.StopSignal() != 0) return Wake::kSignal;
  if (withSerial && serialBuffered_ && serialBuffered_()) return Wake::kInput;
  Waiting w;
  w.deadline = deadline;
  w.serialFd = withSerial && serialFd_ ? serialFd_() : -1;
  w.keysLeftMs = keysWait_ ? keysWait_() : -1;
  w.blockMs = w.keysLeftMs;
  if (w.serialFd >= 0) {
    if (sourceWrites_ && sourceWrites_()) w.serialEvents |= POLLOUT;
    const int due = sourceDue_ ? sourceDue_() : -1;
    if (due >= 0 && (w.blockMs < 0 || due < w.blockMs)) w.blockMs = due;
  }
  w.facts.lineSlow = lineSlow_;
  w.facts.gathered = gathered_;
  w.facts.lastRead = w.serialFd >= 0 && serialLastRead_ ? serialLastRead_() : 0;
  w.facts.keysWait = w.keysLeftMs >= 0;
  while (true) {
    w.facts.sinceShown = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - broughtUpToDate_);
    const WaitDecision d = DecideWait(w.facts);
    lineSlow_ = w.facts.lineSlow = d.lineSlow;
    gathered_ = w.facts.gathered = d.gathered;
    if (d.show) Show();
    if (d.next == WaitDecision::Next::kReturn) {
      if (w.facts.moment == WaitMoment::kGatheringRanOut) keysMayWait_ = false;
      return Wake::kInput;
    }
    if (const std::optional<Wake> wake = Step(d.next, w)) return *wake;
  }
}

std::optional<Wake> PosixEvents::Step(WaitDecision::Next next, Waiting& w) {
  if (next == WaitDecision::Next::kGather) {
    w.facts.moment = Gather() ? WaitMoment::kGatheringRanOut : WaitMoment::kGatheringCutShort;
    return std::nullopt;
  }
  const bool block = next == WaitDecision::Next::kBlock;
  const int outputFd = block && outputWaits_ ? outputWaits_() : -1;
  pollfd fds[4] = {
      {signals_.Fd(), POLLIN, 0},
      {TerminalAway() ? -1 : terminalFd_, POLLIN, 0},
      {w.serialFd, w.serialEvents, 0},
      {outputFd, POLLOUT, 0},
  };
  ++(block ? counts_.blocks : counts_.looks);
  const int n = poll(fds, 4, block ? BlockMs(w) : 0);
  if (n < 0) {
    if (errno != EINTR) ThrowSystemError("cannot wait for input (poll)", errno);
    // A signal's byte is in the pipe for the next poll.
    if (signals_.StopSignal() != 0) return Wake::kSignal;
    return std::nullopt;
  }
  if (n == 0) {
    if (block && w.deadline && Clock::now() >= *w.deadline) return Wake::kTimeout;
    // The keys' time to finish a sequence, or the source's to make its
    // connection, is over: they are read next.
    if (block) return Wake::kInput;
    w.facts.moment = WaitMoment::kNothingAtOnce;
    return std::nullopt;
  }
  if (n == 1 && fds[3].revents != 0) {
    w.facts.moment = WaitMoment::kTerminalTookMore;
    return std::nullopt;
  }
  const std::optional<Wake> wake = Woken(fds);
  if (wake == Wake::kSignal) return wake;
  // The port: bytes, or a hang-up or error that its next read reports.
  w.facts.moment = block ? WaitMoment::kInputAfterBlocking : WaitMoment::kInputAtOnce;
  w.facts.portWoke = !wake.has_value();
  keysMayWait_ = wake.has_value();
  return std::nullopt;
}

}  // namespace platform
