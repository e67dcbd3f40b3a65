/*
 * Runs a program on its own pseudo-terminal and relays its keys and screen through queues, so that
 * a full terminal does not stall the caller during the run. StartChild supplies the non-blocking
 * master; both forwarders append to pending_, write what is taken and leave the rest for a later
 * Flush. PortOpenWatch combines two signs that the port is open, the text on the screen and a scan
 * of /proc, and latches the result in open_.
 */
#include "nmeasim/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nmeasim {

Child StartChild(const std::vector<std::string>& command, const termios* settings,
                 const winsize* size, const sigset_t* mask) {
  // The child closes this pipe by running command (close-on-exec) or by
  // exiting: the parent's read ends then, so the program runs when we return.
  int started[2];
  if (pipe2(started, O_CLOEXEC) < 0) throw SystemError("cannot make a pipe", errno);
  UniqueFd startedRead(started[0]), startedWrite(started[1]);
  Child child;
  int master = -1;
  // termios and winsize are copied by forkpty; it does not change them.
  child.pid = forkpty(&master, nullptr, const_cast<termios*>(settings), const_cast<winsize*>(size));
  if (child.pid < 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    throw SystemError("cannot start " + command[0] + " (forkpty)", err);
  }
  if (child.pid == 0) {
    startedRead.Reset();
    // An ignored signal stays ignored across exec, so the defaults are restored by hand, and
    // before the mask lets signals through.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD, SIGPIPE}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, mask, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. Standard error is the new terminal by now, and its settings
    // may leave LF untranslated, hence the CR.
    std::fprintf(stderr, "nmeasim: cannot run %s: %s\r\n", argv[0], strerror(errno));
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  // The parent's own write end has to go first, or the read below would never see the end of the
  // pipe.
  startedWrite.Reset();
  char ignored;
  // Nothing is written to the pipe, so read returns 0 once the child's end closes; only an
  // interrupted read is repeated.
  while (read(startedRead.Get(), &ignored, 1) < 0 && errno == EINTR) {
  }
  startedRead.Reset();
  child.master = UniqueFd(master);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  SetNonBlocking(master, "the program's terminal");
  return child;
}

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGTERM, number 15, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

namespace {

// The signal a byte makes on a terminal with these settings, or 0.
int SignalOf(const termios& t, char c) {
  if (!(t.c_lflag & ISIG)) return 0;
  const auto is = [&](int index) {
    // A disabled key holds _POSIX_VDISABLE, which is 0 on Linux; without this test a NUL byte
    // would pass for a signal key.
    return t.c_cc[index] != _POSIX_VDISABLE && static_cast<char>(t.c_cc[index]) == c;
  };
  if (is(VINTR)) return SIGINT;
  if (is(VQUIT)) return SIGQUIT;
  if (is(VSUSP)) return SIGTSTP;
  return 0;
}

}  // namespace

void KeyForwarder::Send(std::string_view keys) {
  termios t{};
  // Without readable settings ISIG counts as off, so every key is treated as an ordinary one.
  if (tcgetattr(master_, &t) < 0) t.c_lflag = 0;
  for (const char c : keys) {
    if (pending_.size() < kLimit || SignalOf(t, c) != 0)
      pending_ += c;
    else
      ++dropped_;
  }
  Flush();
  // A signal key still waiting: the program's input is full. The keys
  // before it are thrown away and its signal is sent.
  const auto isSignal = [&](char c) { return SignalOf(t, c) != 0; };
  // The search starts over after each erase, which invalidates the iterator. With "ab", the
  // interrupt key and "cd" waiting, 2 keys count as dropped, SIGINT is sent and "cd" stays queued.
  for (auto at = std::find_if(pending_.begin(), pending_.end(), isSignal); at != pending_.end();
       at = std::find_if(pending_.begin(), pending_.end(), isSignal)) {
    const int sig = SignalOf(t, *at);
    dropped_ += static_cast<std::size_t>(at - pending_.begin());
    pending_.erase(pending_.begin(), at + 1);
    const pid_t group = tcgetpgrp(master_);
    // A group of 0 would signal the simulator's own process group, and -1 would become process 1.
    if (group > 0) kill(-group, sig);
  }
}

void KeyForwarder::Flush() {
  while (!pending_.empty()) {
    const ssize_t n = ::write(master_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // The program's terminal is gone: it is ending, and its keys with it.
    dropped_ += pending_.size();
    pending_.clear();
  }
}

ScreenForwarder::ScreenForwarder() : fd_(STDOUT_FILENO) {
  struct stat st {};
  // Other kinds keep the shared descriptor: a regular file opened afresh would be written from
  // offset 0, over what is already there.
  if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return;
  UniqueFd own(::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!own) return;
  fd_ = own.Get();
  own_ = std::move(own);
  nonBlocking_ = true;
}

void ScreenForwarder::Send(std::string_view bytes) {
  pending_ += bytes;
  Flush();
}

void ScreenForwarder::Flush() {
  if (!nonBlocking_) {
    // A file, or what could not be opened afresh: written as it comes.
    WriteAll(fd_, pending_, "standard output");
    pending_.clear();
    return;
  }
  while (!pending_.empty()) {
    const ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // A write that returns 0 sets no errno, so EIO stands in for the reason.
    throw SystemError("cannot write to standard output", n < 0 ? errno : EIO);
  }
}

void ScreenForwarder::Finish() {
  // WriteAll polls when the descriptor is full, so this also works on the non-blocking one.
  WriteAll(fd_, pending_, "standard output");
  pending_.clear();
}

PortOpenWatch::PortOpenWatch(const std::string& port, pid_t session) : session_(session) {
  struct stat st {};
  // For an empty path or anything but a character device known_ stays false: Check then never
  // scans /proc, and only the screen text can set open_.
  if (!port.empty() && ::stat(port.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    device_ = st.st_rdev;
    known_ = true;
  }
}

void PortOpenWatch::FeedScreen(std::string_view output) {
  if (waiting_.Feed(output)) open_ = true;
}

Nanos PortOpenWatch::Interval() const {
  // The first 200 checks, 50 ms apart, cover about 10 seconds; after that they come every 500 ms.
  return checks_ < kQuickChecks ? kCheckEvery : kSlowCheckEvery;
}

bool PortOpenWatch::Check(Nanos now) {
  // A call before its time returns without the costly scan, so the caller may call on every turn
  // of its loop.
  if (open_ || !known_ || now - lastCheck_ < Interval()) return open_;
  lastCheck_ = now;
  ++checks_;
  if (!HeldBySession()) {
    // A check that finds the port closed starts the settling time afresh.
    heldSince_.reset();
    return false;
  }
  if (!heldSince_) heldSince_ = now;
  // With checks every 50 ms, a port first seen held at 1000 ms counts as open at the check at 1250
  // ms.
  if (now - *heldSince_ >= kSettle) open_ = true;
  return open_;
}

std::optional<Nanos> PortOpenWatch::NextCheck() const {
  if (open_ || !known_) return std::nullopt;
  return lastCheck_ + Interval();
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The session of a process, from /proc/PID/stat; -1 when unknown.
pid_t SessionOf(const std::string& pid) {
  const std::string path = "/proc/" + pid + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  char buf[1024];
  const ssize_t n = ::read(fd.Get(), buf, sizeof buf - 1);
  if (n <= 0) return -1;
  buf[n] = '\0';
  // "pid (name) state ppid pgrp session ...": the name may hold anything.
  const char* close = std::strrchr(buf, ')');
  char state = 0;
  int parent = 0, group = 0, session = -1;
  // Scanning from the last parenthesis keeps a name such as "a) b" from shifting the fields.
  if (!close || std::sscanf(close + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4)
    return -1;
  return session;
}

}  // namespace

// Walks the descriptors of each process in the session and compares device numbers, so the port is
// found whatever path it was opened by. A process that ends during the scan or whose descriptors
// may not be listed is passed over.
bool PortOpenWatch::HeldBySession() const {
  Dir proc(opendir("/proc"));
  if (!proc) return false;
  while (const dirent* entry = readdir(proc.get())) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (SessionOf(pid) != session_) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    Dir dir(opendir(fds.c_str()));
    if (!dir) continue;
    while (const dirent* fd = readdir(dir.get())) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      // stat follows the /proc link to the open file itself.
      if (::stat((fds + "/" + fd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == device_)
        return true;
    }
  }
  return false;
}

}  // namespace nmeasim
