#include "nmeasim/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "nmeasim/network.h"
#include "nmeasim/pacer.h"
#include "nmeasim/program.h"
#include "nmeasim/prompt_watcher.h"
#include "nmeasim/pty.h"
#include "nmeasim/replay.h"
#include "nmeasim/signals.h"
#include "nmeasim/stream.h"

namespace nmeasim {
namespace {

// The link that stands for a port that is unplugged and plugged in again
// (--replug), in a folder of its own: there while the port is plugged in,
// gone while it is away, as udev's /dev/serial/by-id links are. Both are
// removed at the end.
class PortLink {
 public:
  PortLink() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/nmeasim-XXXXXX";
    if (!mkdtemp(folder.data())) throw SystemError("cannot make a folder in " + folder, errno);
    folder_ = folder;
    path_ = folder_ + "/gps";
  }
  ~PortLink() {
    ::unlink(path_.c_str());
    ::unlink(Staged().c_str());
    ::rmdir(folder_.c_str());
  }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  // Makes the link lead to target, in one step for a reader.
  void PointAt(const std::string& target) {
    ::unlink(Staged().c_str());
    if (::symlink(target.c_str(), Staged().c_str()) != 0 ||
        ::rename(Staged().c_str(), path_.c_str()) != 0)
      throw SystemError("cannot make the link " + path_, errno);
  }
  void Remove() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
      throw SystemError("cannot remove the link " + path_, errno);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string Staged() const { return folder_ + "/.gps.new"; }

  std::string folder_;
  std::string path_;
};

// Where the stream goes.
struct Output {
  UniqueFd owned;  // the master, the device, or nothing for standard output
  int fd = -1;
  std::string name;               // for messages
  std::string portPath;           // what the monitor should open; empty for standard output
  UniqueFd slave;                 // the simulated port's slave, kept open
  bool drainOnEnd = false;        // wait for a reader to take the last bytes
  std::string devicePath;         // the simulated port's slave, which portPath may lead to
  std::optional<Fanout> network;  // --tcp, --udp: the stream goes on from fd to it
};

// The simulated port becomes the output.
void PlugIn(Output& out, SimulatedPort port) {
  out.owned = std::move(port.master);
  out.slave = std::move(port.slave);
  out.fd = out.owned.Get();
  out.devicePath = port.slavePath;
  out.name = "the simulated port " + port.slavePath;
}

Output OpenOutput(const Options& o) {
  Output out;
  if (o.tcp || o.udp) {
    out.network.emplace(o.tcp ? Fanout::TcpServer(ParseHostPort("--tcp", *o.tcp, true))
                              : Fanout::UdpSender(ParseHostPort("--udp", *o.udp, false)));
    out.fd = out.network->StreamFd();
    out.portPath = out.network->Answer();
    out.name = out.network->Name();
  } else if (o.device && *o.device == "-") {
    out.fd = STDOUT_FILENO;
    out.name = "standard output";
  } else if (o.device) {
    out.owned = OpenDevice(*o.device, o.baud);
    out.fd = out.owned.Get();
    out.name = *o.device;
    out.portPath = *o.device;
    out.drainOnEnd = true;
  } else {
    PlugIn(out, OpenSimulatedPort(o.baud));
    out.portPath = out.devicePath;
    out.drainOnEnd = true;
  }
  return out;
}

std::optional<Replay> OpenReplay(const Options& o) {
  if (!o.replay) return std::nullopt;
  const std::int64_t passes = o.loop ? o.count : (o.count ? o.count : 1);
  return Replay(*o.replay, passes, o.crlf);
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
    if (ioctl(out.slave.Get(), FIONREAD, &queued) < 0 || queued == 0) return;
    const timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
}

timespec RelativeTimeout(Nanos wake, Nanos now) {
  const Nanos d = std::max<Nanos>(0, wake - now);
  return timespec{static_cast<time_t>(d / kSecond), static_cast<long>(d % kSecond)};
}

std::optional<Nanos> Earliest(std::optional<Nanos> a, std::optional<Nanos> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// One run: the stream to the port and, with --run, the program on its own
// terminal. Run() is the loop; each step below does one thing of it.
class Session {
 public:
  explicit Session(const Options& o)
      : o_(o), replay_(OpenReplay(o)), out_(OpenOutput(o)), running_(!o.run.empty()) {
    if (o_.replug > 0) {
      link_.emplace();
      link_->PointAt(out_.devicePath);
      out_.portPath = link_->Path();
    }
  }

  int Run() {
    AnnouncePort();
    if (running_)
      StartProgram();
    else
      StartStream(MonotonicNow());
    if (link_) nextReplug_ = MonotonicNow() + Seconds(o_.replug);
    for (;;) {
      if (!ActOnSignals()) break;
      CopyWindowSize();
      ReapProgram();
      if (ProgramEnded()) break;
      const Nanos now = MonotonicNow();
      Replug(now);
      StartStreamOncePortOpen(now);
      SendDue(now);
      if (!running_ && stream_->Done()) break;
      WaitForEvents();
    }
    if (!running_) DrainPort(out_);
    if (out_.network) out_.network->Finish();
    return status_;
  }

 private:
  // Without --run the user starts the monitor: the port's path goes first on
  // standard output, for scripts, and a line on standard error, for people.
  void AnnouncePort() {
    if (running_ || out_.portPath.empty() || o_.device) return;
    std::printf("%s\n", out_.portPath.c_str());
    std::fflush(stdout);
    if (out_.network)
      std::fprintf(stderr, "nmeasim: sending to %s (answer %s); Ctrl-C ends\n", out_.name.c_str(),
                   out_.portPath.c_str());
    else if (link_)
      std::fprintf(stderr, "nmeasim: sending on %s (now %s), replugged every %g s; Ctrl-C ends\n",
                   out_.portPath.c_str(), out_.devicePath.c_str(), o_.replug);
    else
      std::fprintf(stderr, "nmeasim: sending on %s; Ctrl-C ends\n", out_.portPath.c_str());
  }

  // The program on a terminal like ours, with ours put raw.
  void StartProgram() {
    const bool tty = isatty(STDIN_FILENO);
    termios settings{};
    winsize size{25, 80, 0, 0};
    if (tty) {
      tcgetattr(STDIN_FILENO, &settings);
      winsize own{};
      if (ioctl(STDIN_FILENO, TIOCGWINSZ, &own) == 0 && own.ws_row > 0) size = own;
    }
    child_ = StartChild(o_.run, tty ? &settings : nullptr, &size, signals_.WaitMask());
    keys_.emplace(child_->master.Get());
    screen_.emplace();
    portWatch_.emplace(out_.portPath, child_->pid);
    if (tty) raw_ = std::make_unique<RawTerminal>(STDIN_FILENO);
    stdinOpen_ = true;
  }

  void StartStream(Nanos now) { stream_.emplace(o_, std::move(replay_), now); }

  static Nanos Seconds(double s) { return static_cast<Nanos>(s * static_cast<double>(kSecond)); }

  // --replug: when it is time, a new port opens, the old one closes (its
  // reader sees the hang-up) and the link goes; --unplugged seconds later
  // the link leads to the new port and the stream goes on, with --run once
  // the program has opened it.
  void Replug(Nanos now) {
    if (!link_) return;
    if (!spare_ && now >= nextReplug_) {
      // Opened first, so it is another pseudo-terminal than the old one.
      spare_.emplace(OpenSimulatedPort(o_.baud));
      const std::string old = out_.devicePath;
      out_.owned.Reset();
      out_.slave.Reset();
      out_.fd = -1;
      outBlocked_ = false;
      link_->Remove();
      plugAt_ = now + Seconds(o_.unplugged);
      Tell("unplugged " + old);
    }
    if (spare_ && now >= plugAt_) {
      PlugIn(out_, std::move(*spare_));
      spare_.reset();
      link_->PointAt(out_.devicePath);
      nextReplug_ += Seconds(o_.replug);
      if (nextReplug_ <= now) nextReplug_ = now + Seconds(o_.replug);
      if (running_) {
        portWatch_.emplace(out_.devicePath, child_->pid);
        reopening_ = true;
      }
      Tell("plugged in " + out_.devicePath + " as " + link_->Path());
    }
    if (reopening_ && portWatch_->Check(now)) reopening_ = false;
  }

  // A line on standard error, unless it is the program's screen (--run).
  void Tell(const std::string& what) {
    if (running_) return;
    std::fprintf(stderr, "nmeasim: %s\n", what.c_str());
  }

  // The next moment Replug has something to do.
  std::optional<Nanos> ReplugWake() const {
    if (!link_) return std::nullopt;
    return spare_ ? plugAt_ : nextReplug_;
  }

  // Whether the port can take the stream now.
  bool PortReady() const { return out_.fd >= 0 && !reopening_; }

  // With --run nothing is sent before the program has opened the port: what
  // waited there would be flushed when it opens it, or never read.
  void StartStreamOncePortOpen(Nanos now) {
    if (!stream_ && portWatch_->Check(now)) StartStream(now);
  }

  // A first SIGINT, SIGTERM or SIGHUP goes to the program, whose end then
  // ends the run; a second one, or one without a program, ends it at once.
  // False when the run ends.
  bool ActOnSignals() {
    if (terminateSignal == 0) return true;
    const int sig = terminateSignal;
    terminateSignal = 0;
    if (!child_) return false;
    if (forwarded_) {
      status_ = 128 + sig;
      return false;
    }
    kill(child_->pid, sig);
    forwarded_ = true;
    return true;
  }

  // A new window size goes to the program before any key typed after it.
  // When ppoll() returns for ready descriptors, a SIGWINCH that came
  // meanwhile may still be pending (blocked again): it counts as well.
  void CopyWindowSize() {
    if (!child_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (!windowChanged && (sigpending(&pending) != 0 || sigismember(&pending, SIGWINCH) != 1))
      return;
    windowChanged = 0;
    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) ioctl(child_->master.Get(), TIOCSWINSZ, &size);
  }

  void ReapProgram() {
    if (!childChanged || !child_) return;
    childChanged = 0;
    int st = 0;
    if (waitpid(child_->pid, &st, WNOHANG) == child_->pid) {
      child_->exited = true;
      child_->status = st;
    }
  }

  // Once the program has ended: passes on what it left on its terminal and
  // takes its exit status. True when it has ended.
  bool ProgramEnded() {
    if (!child_ || !child_->exited) return false;
    screen_->Finish();
    for (;;) {
      std::string rest;
      const bool open = ReadSome(child_->master.Get(), rest, "the program's terminal");
      if (rest.empty()) break;
      WriteAll(screen_->fd(), rest, "standard output");
      if (!open) break;
    }
    status_ = ExitStatusOf(child_->status);
    return true;
  }

  void SendDue(Nanos now) {
    if (!stream_ || !PortReady()) return;
    stream_->Refill(now);
    if (!outBlocked_ && stream_->HasPending())
      outBlocked_ = !stream_->Write(out_.fd, out_.name, now);
  }

  // Blocks in ppoll() until a descriptor has something, the stream or the
  // port watch is due, or a signal comes; then handles what came.
  void WaitForEvents() {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{out_.fd, static_cast<short>(outBlocked_ ? POLLOUT : 0), 0});
    if (out_.fd != STDOUT_FILENO && !out_.network) fds[0].events |= POLLIN;
    const std::size_t childAt = fds.size();
    if (child_) {
      // While the screen waits for the user's terminal, the program waits.
      const short events =
          static_cast<short>((screen_->Full() ? 0 : POLLIN) | (keys_->Waiting() ? POLLOUT : 0));
      fds.push_back(pollfd{child_->master.Get(), events, 0});
    }
    const std::size_t keysAt = fds.size();
    if (child_ && stdinOpen_) fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
    const std::size_t screenAt = fds.size();
    if (child_ && screen_->Waiting()) fds.push_back(pollfd{screen_->fd(), POLLOUT, 0});
    // A capture that has nothing now (a named pipe without a writer yet).
    const std::size_t inputAt = fds.size();
    const std::optional<int> input = stream_ ? stream_->InputFd() : std::nullopt;
    if (input) fds.push_back(pollfd{*input, POLLIN, 0});
    const std::size_t networkAt = fds.size();
    if (out_.network)
      for (const pollfd& p : out_.network->WaitFds()) fds.push_back(p);

    std::optional<Nanos> wake;
    if (stream_ && !outBlocked_ && PortReady()) wake = stream_->Wake();
    if ((!stream_ || reopening_) && portWatch_) wake = Earliest(wake, portWatch_->NextCheck());
    wake = Earliest(wake, ReplugWake());
    timespec timeout{};
    if (wake) timeout = RelativeTimeout(*wake, MonotonicNow());
    const int ready = ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, signals_.WaitMask());
    if (ready < 0) {
      if (errno == EINTR) return;
      throw SystemError("cannot wait for the devices (ppoll)", errno);
    }
    CopyWindowSize();
    if (ready == 0) return;

    TakeLineInput(fds[0].revents);
    if (child_) {
      if (fds[childAt].revents & POLLOUT) keys_->Flush();
      if (fds[childAt].revents & (POLLIN | POLLHUP | POLLERR)) TakeProgramOutput();
    }
    if (child_ && stdinOpen_) TakeKeys(fds[keysAt].revents);
    if (child_ && screenAt < inputAt && (fds[screenAt].revents & (POLLOUT | POLLERR)))
      screen_->Flush();
    if (input && (fds[inputAt].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
      stream_->InputReady();
    if (out_.network)
      out_.network->Handle(
          std::vector<pollfd>(fds.begin() + static_cast<std::ptrdiff_t>(networkAt), fds.end()));
  }

  // Whatever the other side of the port sends is thrown away; a hang-up ends
  // the run.
  void TakeLineInput(short events) {
    if (events & POLLNVAL) throw SystemError("cannot wait for " + out_.name, EBADF);
    if (events & (POLLIN | POLLHUP | POLLERR)) {
      std::string ignored;
      if (!ReadSome(out_.fd, ignored, out_.name) || (events & (POLLHUP | POLLERR)))
        throw SystemError("cannot go on writing to " + out_.name + " (the line hung up)", EIO);
    }
    if (events & POLLOUT) outBlocked_ = false;
  }

  // The program's screen goes to ours; its port prompt is answered, and its
  // waiting line tells that the port is open.
  void TakeProgramOutput() {
    std::string shown;
    const bool open = ReadSome(child_->master.Get(), shown, "the program's terminal");
    screen_->Send(shown);
    if (prompt_.Feed(shown) && !out_.portPath.empty()) keys_->Send(out_.portPath + "\r");
    portWatch_->FeedScreen(shown);
    if (!open) {
      // Its terminal is closed: the program is ending; wait for it.
      int st = 0;
      while (waitpid(child_->pid, &st, 0) < 0 && errno == EINTR) {
      }
      child_->exited = true;
      child_->status = st;
    }
  }

  void TakeKeys(short events) {
    if (!(events & (POLLIN | POLLHUP | POLLERR))) return;
    std::string keys;
    stdinOpen_ = ReadSome(STDIN_FILENO, keys, "the terminal");
    if ((events & (POLLHUP | POLLERR)) && keys.empty()) stdinOpen_ = false;
    CopyWindowSize();
    if (!keys.empty()) keys_->Send(keys);
  }

  const Options& o_;
  SignalSetup signals_;
  std::optional<Replay> replay_;  // the capture, until the stream takes it
  Output out_;
  const bool running_;  // with --run

  std::optional<Child> child_;
  std::unique_ptr<RawTerminal> raw_;
  std::optional<KeyForwarder> keys_;
  std::optional<ScreenForwarder> screen_;
  std::optional<PortOpenWatch> portWatch_;
  PromptWatcher prompt_{kPortPrompt};
  bool stdinOpen_ = false;
  bool forwarded_ = false;  // a terminating signal went to the program

  std::optional<Stream> stream_;
  bool outBlocked_ = false;

  std::optional<PortLink> link_;        // --replug
  std::optional<SimulatedPort> spare_;  // the port to plug in while the old one is away
  Nanos nextReplug_ = 0;
  Nanos plugAt_ = 0;
  bool reopening_ = false;  // with --run: the program has not opened the new port yet
  int status_ = 0;
};

}  // namespace

int RunSession(const Options& options) {
  return Session(options).Run();
}

}  // namespace nmeasim
