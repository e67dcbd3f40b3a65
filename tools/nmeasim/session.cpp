#include "nmeasim/session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "nmeasim/generator.h"
#include "nmeasim/pacer.h"
#include "nmeasim/prompt_watcher.h"
#include "nmeasim/pty.h"
#include "nmeasim/replay.h"

namespace nmeasim {
namespace {

volatile std::sig_atomic_t terminateSignal = 0;
volatile std::sig_atomic_t windowChanged = 0;
volatile std::sig_atomic_t childChanged = 0;

void OnTerminate(int sig) {
  terminateSignal = sig;
}
void OnWindowChange(int) {
  windowChanged = 1;
}
void OnChild(int) {
  childChanged = 1;
}

// Handlers for the signals the loop acts on; they are blocked except inside
// ppoll(). The previous mask is kept for ppoll() and for the program of --run.
class SignalSetup {
 public:
  SignalSetup() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &waitMask_);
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
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD}) sigdelset(&waitMask_, sig);
  }
  // The mask in force while waiting: the caller's, with our signals let in.
  const sigset_t* WaitMask() const { return &waitMask_; }

 private:
  sigset_t waitMask_;
};

// Puts a terminal raw and gives it back its settings when the object goes.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) < 0)
      throw SystemError("cannot read the terminal's settings", errno);
    termios raw = saved_;
    cfmakeraw(&raw);
    while (tcsetattr(fd_, TCSAFLUSH, &raw) < 0) {
      if (errno != EINTR) throw SystemError("cannot put the terminal in raw mode", errno);
    }
  }
  ~RawTerminal() {
    while (tcsetattr(fd_, TCSAFLUSH, &saved_) < 0 && errno == EINTR) {
    }
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
};

// Where the stream goes.
struct Output {
  Fd owned;  // the master, the device, or nothing for standard output
  int fd = -1;
  std::string name;         // for messages
  std::string portPath;     // what the monitor should open; empty for standard output
  Fd slave;                 // the simulated port's slave, kept open
  bool drainOnEnd = false;  // wait for a reader to take the last bytes
};

Output OpenOutput(const Options& o) {
  Output out;
  if (o.device && *o.device == "-") {
    out.fd = STDOUT_FILENO;
    out.name = "standard output";
  } else if (o.device) {
    out.owned = OpenDevice(*o.device);
    out.fd = out.owned.get();
    out.name = *o.device;
    out.portPath = *o.device;
    out.drainOnEnd = true;
  } else {
    SimulatedPort port = OpenSimulatedPort();
    out.owned = std::move(port.master);
    out.slave = std::move(port.slave);
    out.fd = out.owned.get();
    out.portPath = port.slavePath;
    out.name = "the simulated port " + port.slavePath;
    out.drainOnEnd = true;
  }
  return out;
}

Nanos RealtimeNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<Nanos>(t.tv_sec) * kSecond + t.tv_nsec;
}

// The stream of one run: the bursts or the capture, paced onto the output.
class Stream {
 public:
  Stream(const Options& o, Nanos now) : pacer_(o.rate * kLineRate), count_(o.count) {
    if (o.replay) {
      replay_.emplace(*o.replay, o.loop ? o.count : (o.count ? o.count : 1));
      return;
    }
    Scenario scenario = o.scenario;
    if (!o.seedGiven) scenario.seed = std::random_device{}();
    nextBurst_ = now;
    if (o.startFromClock) {
      // The first burst goes out at the next whole second of the clock.
      const Nanos real = RealtimeNow();
      scenario.startTime = real / kSecond + 1;
      if (o.rate > 0) nextBurst_ = now + (scenario.startTime * kSecond - real);
    }
    period_ = o.rate > 0 ? static_cast<Nanos>(static_cast<double>(kSecond) / o.rate) : 0;
    generator_.emplace(scenario);
  }

  bool Done() const { return done_ && offset_ >= pending_.size(); }
  bool HasPending() const { return offset_ < pending_.size(); }

  // Fetches more bytes when the current ones are all out and the next are due.
  void Refill(Nanos now) {
    if (HasPending() || done_) return;
    pending_.clear();
    offset_ = 0;
    if (replay_) {
      pending_ = replay_->Next(4096);
      if (pending_.empty()) done_ = true;
      pacer_.DataReady(now);
      return;
    }
    if (now < nextBurst_) return;
    // Bursts nobody could take (the line was blocked) are lost, as on a
    // wire; the clock and the track go on.
    while (period_ > 0 && now - nextBurst_ >= period_ && !CountReached()) {
      generator_->NextBurst();
      ++bursts_;
      nextBurst_ += period_;
    }
    if (CountReached()) {
      done_ = true;
      return;
    }
    pending_ = generator_->NextBurst();
    ++bursts_;
    pacer_.DataReady(nextBurst_);
    nextBurst_ += period_;
  }

  // When the loop must wake for the stream; nullopt for never.
  std::optional<Nanos> Wake() const {
    if (done_ && !HasPending()) return std::nullopt;
    // The capture's next piece is there at once; its pace is the pacer's.
    if (HasPending() || replay_) return pacer_.NextWrite();
    return nextBurst_;
  }

  // Writes the next chunk if its time has come; false when the output is full.
  bool Write(int fd, const std::string& name, Nanos now) {
    if (!HasPending() || now < pacer_.NextWrite()) return true;
    const std::size_t size = std::min(pacer_.ChunkSize(), pending_.size() - offset_);
    const ssize_t n = ::write(fd, pending_.data() + offset_, size);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return errno == EINTR;
      throw SystemError("cannot write to " + name, errno);
    }
    offset_ += static_cast<std::size_t>(n);
    pacer_.Wrote(static_cast<std::size_t>(n), now);
    return true;
  }

 private:
  bool CountReached() const { return count_ > 0 && bursts_ >= count_; }

  Pacer pacer_;
  std::int64_t count_;
  std::int64_t bursts_ = 0;
  std::optional<Generator> generator_;
  std::optional<Replay> replay_;
  Nanos nextBurst_ = 0;
  Nanos period_ = 0;
  std::string pending_;
  std::size_t offset_ = 0;
  bool done_ = false;
};

// The program of --run on a pseudo-terminal of its own.
struct Child {
  pid_t pid = -1;
  Fd master;
  bool exited = false;
  int status = 0;
};

Child StartChild(const std::vector<std::string>& command, const termios* settings,
                 const winsize* size, const sigset_t* mask) {
  Child child;
  int master = -1;
  // termios and winsize are copied by forkpty; it does not change them.
  child.pid = forkpty(&master, nullptr, const_cast<termios*>(settings), const_cast<winsize*>(size));
  if (child.pid < 0) throw SystemError("cannot start " + command[0] + " (forkpty)", errno);
  if (child.pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD, SIGPIPE}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, mask, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "nmeasim: cannot run %s: %s\r\n", argv[0], strerror(errno));
    _exit(127);
  }
  child.master = Fd(master);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  SetNonBlocking(master, "the program's terminal");
  return child;
}

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Reads what a descriptor holds without waiting; false at its end (0 or EIO).
bool ReadSome(int fd, std::string& into, const std::string& name) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    if (errno == EIO) return false;
    throw SystemError("cannot read from " + name, errno);
  }
}

// Waits, at most a few seconds, for the reader of the port to take what was
// written, so that closing the port does not throw the last bytes away.
void DrainPort(const Output& out) {
  if (!out.drainOnEnd) return;
  if (!out.slave) {
    if (isatty(out.fd)) tcdrain(out.fd);
    return;
  }
  for (int i = 0; i < 100; ++i) {
    int queued = 0;
    if (ioctl(out.slave.get(), FIONREAD, &queued) < 0 || queued == 0) return;
    const timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
}

timespec RelativeTimeout(Nanos wake, Nanos now) {
  const Nanos d = std::max<Nanos>(0, wake - now);
  return timespec{static_cast<time_t>(d / kSecond), static_cast<long>(d % kSecond)};
}

}  // namespace

int RunSession(const Options& o) {
  SignalSetup signals;
  Output out = OpenOutput(o);
  const bool running = !o.run.empty();

  if (!running && !out.portPath.empty() && !o.device) {
    std::printf("%s\n", out.portPath.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "nmeasim: sending on %s; Ctrl-C ends\n", out.portPath.c_str());
  }

  // With --run: the program on its own terminal, ours put raw.
  std::optional<Child> child;
  std::unique_ptr<RawTerminal> raw;
  bool stdinOpen = false;
  PromptWatcher watcher(kPortPrompt);
  if (running) {
    const bool tty = isatty(STDIN_FILENO);
    termios settings{};
    winsize size{25, 80, 0, 0};
    if (tty) {
      tcgetattr(STDIN_FILENO, &settings);
      winsize own{};
      if (ioctl(STDIN_FILENO, TIOCGWINSZ, &own) == 0 && own.ws_row > 0) size = own;
    }
    child = StartChild(o.run, tty ? &settings : nullptr, &size, signals.WaitMask());
    if (tty) raw = std::make_unique<RawTerminal>(STDIN_FILENO);
    stdinOpen = true;
  }

  Stream stream(o, MonotonicNow());
  bool outBlocked = false;
  bool forwarded = false;
  int status = 0;

  // A new window size goes to the program before any key typed after it.
  auto CopyWindowSize = [&] {
    if (!windowChanged || !child) return;
    windowChanged = 0;
    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) ioctl(child->master.get(), TIOCSWINSZ, &size);
  };

  for (;;) {
    // Signals first: they decide whether the loop goes on.
    if (terminateSignal != 0) {
      const int sig = terminateSignal;
      terminateSignal = 0;
      if (!child) break;
      if (forwarded) {
        status = 128 + sig;
        break;
      }
      kill(child->pid, sig);
      forwarded = true;
    }
    CopyWindowSize();
    if (childChanged && child) {
      childChanged = 0;
      int st = 0;
      if (waitpid(child->pid, &st, WNOHANG) == child->pid) {
        child->exited = true;
        child->status = st;
      }
    }
    if (child && child->exited) {
      // The program has ended: pass on what it left on its terminal.
      for (;;) {
        std::string rest;
        const bool open = ReadSome(child->master.get(), rest, "the program's terminal");
        if (rest.empty()) break;
        WriteAll(STDOUT_FILENO, rest, "standard output");
        if (!open) break;
      }
      status = ExitStatusOf(child->status);
      break;
    }

    Nanos now = MonotonicNow();
    stream.Refill(now);
    if (!outBlocked && stream.HasPending()) outBlocked = !stream.Write(out.fd, out.name, now);
    if (!child && stream.Done()) break;

    // Wait for whatever comes first.
    std::vector<pollfd> fds;
    fds.push_back(pollfd{out.fd, static_cast<short>(outBlocked ? POLLOUT : 0), 0});
    if (out.fd != STDOUT_FILENO) fds[0].events |= POLLIN;
    const std::size_t childAt = fds.size();
    if (child) fds.push_back(pollfd{child->master.get(), POLLIN, 0});
    const std::size_t keysAt = fds.size();
    if (child && stdinOpen) fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});

    now = MonotonicNow();
    std::optional<Nanos> wake = outBlocked ? std::nullopt : stream.Wake();
    timespec timeout{};
    if (wake) timeout = RelativeTimeout(*wake, now);
    const int ready = ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, signals.WaitMask());
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw SystemError("cannot wait for the devices (ppoll)", errno);
    }
    CopyWindowSize();
    if (ready == 0) continue;

    const short outEvents = fds[0].revents;
    if (outEvents & POLLNVAL) throw SystemError("cannot wait for " + out.name, EBADF);
    if (outEvents & (POLLIN | POLLHUP | POLLERR)) {
      // Whatever the other side sends is thrown away; a hang-up ends the run.
      std::string ignored;
      if (!ReadSome(out.fd, ignored, out.name) || (outEvents & (POLLHUP | POLLERR)))
        throw SystemError("cannot go on writing to " + out.name + " (the line hung up)", EIO);
    }
    if (outEvents & POLLOUT) outBlocked = false;

    if (child && (fds[childAt].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::string shown;
      const bool open = ReadSome(child->master.get(), shown, "the program's terminal");
      WriteAll(STDOUT_FILENO, shown, "standard output");
      if (watcher.Feed(shown) && !out.portPath.empty())
        WriteAll(child->master.get(), out.portPath + "\r", "the program's terminal");
      if (!open) {
        // Its terminal is closed: the program is ending; wait for it.
        int st = 0;
        while (waitpid(child->pid, &st, 0) < 0 && errno == EINTR) {
        }
        child->exited = true;
        child->status = st;
      }
    }
    if (child && stdinOpen && (fds[keysAt].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::string keys;
      stdinOpen = ReadSome(STDIN_FILENO, keys, "the terminal");
      if (fds[keysAt].revents & (POLLHUP | POLLERR) && keys.empty()) stdinOpen = false;
      if (!keys.empty()) WriteAll(child->master.get(), keys, "the program's terminal");
    }
  }

  if (!child) DrainPort(out);
  return status;
}

}  // namespace nmeasim
