#include "harness.h"

#include <fcntl.h>
#include <iconv.h>
#include <linux/futex.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested here, Clang answers through __has_feature. That test is nested
// because a compiler without __has_feature could not parse it. DefaultTimeout() doubles its limit
// when this is true.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The transcript keeps at most this much of the program's latest output.
constexpr std::size_t kTranscriptLimit = 4u << 20;

// Reads errno when it runs, so nothing that may change errno can come between the failed call and
// this one.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Keeps the harness's descriptors out of programs started later; a master inherited there would
// hold the line open after the harness closed it.
void SetCloseOnExec(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}
// WriteAll() and the read loop in PumpOnce() end a pass on EAGAIN, which needs this flag.
void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Never negative, because poll() takes a negative timeout as no limit. Parts of a millisecond are
// dropped: 0.9 ms left is 0 and counts as expired.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Writes all of bytes to a non-blocking fd; whenever it takes no more for
// now, wait() waits for room, or returns false to give up. Returns false
// when it gave up.
template <typename Wait>
bool WriteAll(int fd, std::string_view bytes, const char* what, Wait wait) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A full buffer and an interrupted write both go to wait(), which decides whether to try
    // again; other errors throw.
    if (n < 0 && errno != EAGAIN && errno != EINTR) Fail(what);
    if (!wait()) return false;
  }
  return true;
}

// How often a wait with nothing to read looks again at what it waits for
// (a file, say) and at whether the program has gone idle.
constexpr Millis kLookAgain(20);

// An idle program that wrote nothing for this long shows nothing more
// until it is given input: a wait for what it has not shown ends. The time
// covers input and output that the kernel still hands on between the two
// ends of a pseudo-terminal.
constexpr Millis kIdleLongEnough(500);

// Whether every thread of the process is blocked waiting for input with no
// time limit (in poll, ppoll, epoll_wait or epoll_pwait), as an idle program
// is: from then on only input (a key, a byte, a signal) makes it do
// anything. A thread that waits on a futex with no time limit waits for
// another thread of the process, so it counts as blocked too, as long as
// one thread waits for input (an emulator's own threads, such as
// qemu-user's, wait that way beside the emulated program's). False when it
// cannot be seen (another user's process without the right to look, a
// program that has ended).
bool BlockedForInput(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
  if (ec) return false;
  bool input = false;
  for (const auto& task : tasks) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string args[4];
    if (!(in >> number >> args[0] >> args[1] >> args[2] >> args[3])) return false;
    auto arg = [&](int i) { return std::strtoull(args[i].c_str(), nullptr, 16); };
    // An int timeout below zero, or no timespec at all: no time limit.
    auto noIntLimit = [&](int i) { return static_cast<std::int32_t>(arg(i)) < 0; };
    bool blocked = false;
#ifdef SYS_poll
    blocked = blocked || (number == SYS_poll && noIntLimit(2));
#endif
#ifdef SYS_epoll_wait
    blocked = blocked || (number == SYS_epoll_wait && noIntLimit(3));
#endif
    blocked = blocked || (number == SYS_ppoll && arg(2) == 0);
    blocked = blocked || (number == SYS_epoll_pwait && noIntLimit(3));
    if (blocked) {
      input = true;
      continue;
    }
#ifdef SYS_futex
    // FUTEX_WAIT or FUTEX_WAIT_BITSET, private or not, without a timeout.
    const auto op = arg(1) & FUTEX_CMD_MASK;
    if (number == SYS_futex && (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET) && arg(3) == 0)
      continue;
#endif
    return false;
  }
  return input;
}

// Whether the process's system calls can be seen here (they cannot without
// the right to trace it).
bool SyscallsVisible(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string word;
  return static_cast<bool>(in >> word);
}

// A pidfd turns readable when the process ends, so one poll() can watch for output and exit
// together. With -1 the callers look for the exit every 20 ms or so instead.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    SetCloseOnExec(static_cast<int>(fd));
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Decodes UTF-8 (the test's own literals: always well formed).
std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow, and the mask below keeps its payload bits. For C2
    // B0, extra is 1 and the mask 0x1F, leaving 2; (2 << 6) | 0x30 is U+00B0.
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

void WriteOutput(const char* bytes, std::size_t len, void* user);

}  // namespace

Millis DefaultTimeout() {
  return Millis(kSanitized ? 10000 : 5000);
}

// The reverse of Decode(): six bits go into each following byte and the rest into the lead byte.
// U+2500 becomes E2 94 80.
std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out += Utf8(c);
  return out;
}

// --- SerialPty ---------------------------------------------------------------

SerialPty::SerialPty() {
  char name[128];
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) Fail("openpty");
  SetCloseOnExec(master_);
  // The slave stays open here until Close(), so the line does not hang up when a program closes
  // its own descriptor.
  SetCloseOnExec(slave_);
  SetNonBlocking(master_);
  // Outside raw mode the terminal layer would echo bytes back to the master, hold input until a
  // newline and act on control characters.
  termios raw{};
  if (::tcgetattr(slave_, &raw) != 0) Fail("tcgetattr on the serial pty");
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave_, TCSANOW, &raw) != 0) Fail("tcsetattr on the serial pty");
  slavePath_ = name;
}

SerialPty::~SerialPty() {
  Close();
}

bool SerialPty::Write(std::string_view bytes, Millis timeout) {
  // One deadline covers the whole write. On false, the first part of the bytes may already be on
  // the line.
  const auto deadline = Clock::now() + timeout;
  return WriteAll(master_, bytes, "write to the serial pty", [&] {
    if (Remaining(deadline) == 0) return false;
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, Remaining(deadline));
    return true;
  });
}

std::size_t SerialPty::Unread() const {
  int queued = 0;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

// Closing both ends hangs up the line for a program that has it open. The -1 values make a second
// call, such as the destructor's, do nothing.
void SerialPty::Close() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

// --- TerminalSession ---------------------------------------------------------

namespace {

// `user` points at the session's master_ instead of holding its value, because the emulator is
// built before openpty() sets it. The session therefore has to stay at one address.
void WriteOutput(const char* bytes, std::size_t len, void* user) {
  // The emulator's answers to the program's queries.
  const int fd = *static_cast<int*>(user);
  while (len > 0) {
    const ssize_t n = ::write(fd, bytes, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      // Any other error drops the answer.
      return;
    }
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
}

}  // namespace

TerminalSession::TerminalSession(Options options)
    : emulator_(options.rows, options.columns, WriteOutput, &master_) {
  if (options.argv.empty()) throw std::invalid_argument("TerminalSession: no program");
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.columns);
  int slave = -1;
  char name[128];
  // The size is set from the start, so the program's first look at it already matches the
  // emulator.
  if (::openpty(&master_, &slave, name, nullptr, &ws) != 0) Fail("openpty");
  slavePath_ = name;
  SetCloseOnExec(master_);
  SetCloseOnExec(slave);
  // Taken before the program runs, so these are the modes it found.
  if (::tcgetattr(slave, &initialModes_) != 0) Fail("tcgetattr on the terminal pty");

  // Everything the child needs is built before fork().
  std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                  "HOME=" + options.workDir.string(), "PATH=/usr/bin:/bin"};
  // The program gets this short list instead of the caller's environment; sanitizer settings are
  // passed on so that instrumented builds behave as configured.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  for (const auto& e : options.extraEnv) {
    // The '=' is part of the compared name: "TERM=..." replaces the TERM entry but would leave one
    // called TERMINFO.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  // The pointers lead into the strings of options.argv and env, so they are taken once env is
  // complete; a later push_back could move its strings.
  std::vector<char*> argv, envp;
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = options.workDir.string();

  pid_ = ::fork();
  if (pid_ < 0) Fail("fork");
  // The order matters: setsid() makes the child a session leader without a terminal, and only such
  // a process can take the slave as its controlling terminal. That is what brings it Ctrl+C and
  // resize signals.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    // A blocked mask and ignored signals survive execve(), so the program would otherwise inherit
    // the test runner's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
    // _exit() skips the exit handlers and stdio buffers copied from the parent. Code 126 means the
    // working directory failed, 127 that the program could not be executed.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    static const char msg[] = "exec failed\n";
    ::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }
  ::close(slave);
  // The parent has just closed its slave, so once the program's copies are gone too, reading the
  // master fails; PumpOnce() takes that as the end of output.
  SetNonBlocking(master_);
  pidfd_ = OpenPidfd(pid_);
  // Has to come before any output is fed, since setting the colours resets the screen.
  if (options.defaultForeground || options.defaultBackground)
    emulator_.SetDefaultColours(options.defaultForeground, options.defaultBackground);
  if (!options.outputCharset.empty()) {
    const iconv_t cd = ::iconv_open("UTF-8", options.outputCharset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) Fail("iconv_open " + options.outputCharset);
    charset_ = cd;
  }
}

TerminalSession::~TerminalSession() {
  // Once status_ is set the pid has been reaped and may belong to another process, so it must not
  // be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (master_ >= 0) ::close(master_);
  if (charset_ != nullptr) ::iconv_close(static_cast<iconv_t>(charset_));
}

void TerminalSession::Feed(const char* data, std::size_t size) {
  if (charset_ != nullptr) {
    // A single-byte character set: every byte converts on its own.
    std::string utf8(size * 4, '\0');
    char* in = const_cast<char*>(data);
    std::size_t inLeft = size;
    char* out = utf8.data();
    std::size_t outLeft = utf8.size();
    while (inLeft > 0) {
      // iconv() stops with `in` at the byte it cannot convert and keeps what came before. The loop
      // puts in a replacement, steps over that byte and goes on with the rest.
      if (::iconv(static_cast<iconv_t>(charset_), &in, &inLeft, &out, &outLeft) !=
              static_cast<std::size_t>(-1) ||
          inLeft == 0)
        break;
      // A byte the set lacks shows as U+FFFD.
      ++in;
      --inLeft;
      const char replacement[] = "\xEF\xBF\xBD";
      std::memcpy(out, replacement, 3);
      out += 3;
      outLeft -= 3;
    }
    utf8.resize(utf8.size() - outLeft);
    emulator_.Feed(utf8.data(), utf8.size());
  } else {
    emulator_.Feed(data, size);
  }
  // The transcript holds the program's own bytes, before any conversion.
  transcript_.append(data, size);
  // Past 4 MiB it is cut to the latest 2 MiB, not just to the limit, so the costly move of the
  // text is rare.
  if (transcript_.size() > kTranscriptLimit)
    transcript_.erase(0, transcript_.size() - kTranscriptLimit / 2);
}

// With WNOHANG this just looks; with 0 it waits for the end. The status can be collected once, so
// it is kept in status_ and later calls return at once.
void TerminalSession::Reap(int flags) {
  if (status_ || pid_ <= 0) return;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, flags);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  ExitStatus s;
  s.exited = WIFEXITED(st);
  // The meaning of code depends on exited: exit(3) gives true and 3, death by SIGKILL gives false
  // and 9.
  s.code = s.exited ? WEXITSTATUS(st) : WTERMSIG(st);
  status_ = s;
}

// Waits up to `timeout` for output or the program's end and takes in both. The result tells
// whether bytes came; an exit alone gives false.
bool TerminalSession::PumpOnce(Millis timeout) {
  pollfd fds[2];
  int n = 0;
  // The master, when watched, is entry 0 and the pidfd the last one; the checks after poll() rely
  // on that order.
  if (!masterDone_) fds[n++] = {master_, POLLIN, 0};
  const bool watchPid = !status_ && pidfd_ >= 0;
  if (watchPid) fds[n++] = {pidfd_, POLLIN, 0};
  int wait = static_cast<int>(timeout.count());
  // Without a pidfd the end of the program is noticed by looking now and then.
  if (!status_ && pidfd_ < 0 && wait > 20) wait = 20;
  if (n == 0) {
    // Only the end of a program without a pidfd is left to wait for.
    if (!status_) {
      ::poll(nullptr, 0, std::min(wait, 20));
      Reap(WNOHANG);
    }
    return false;
  }
  int r;
  do {
    r = ::poll(fds, static_cast<nfds_t>(n), wait);
  } while (r < 0 && errno == EINTR);
  bool got = false;
  if (r > 0 && !masterDone_ && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    char buf[65536];
    // Reads until nothing is left, so a burst is on the screen as a whole before a caller looks at
    // it.
    while (true) {
      const ssize_t k = ::read(master_, buf, sizeof buf);
      if (k > 0) {
        Feed(buf, static_cast<std::size_t>(k));
        got = true;
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      // From here on the master is left out of poll(), which would otherwise report the hang-up at
      // once every time.
      if (k == 0 || (k < 0 && errno != EAGAIN)) masterDone_ = true;  // EIO: slave closed
      break;
    }
  }
  if (watchPid && (fds[n - 1].revents & POLLIN)) Reap(WNOHANG);
  if (pidfd_ < 0) Reap(WNOHANG);
  return got;
}

void TerminalSession::Resize(int rows, int columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  // The kernel signals the new size to the program. Its repaint is not read before the emulator
  // has the new size too, so the two agree.
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) Fail("resize the terminal");
  emulator_.Resize(rows, columns);
}

std::size_t TerminalSession::UnreadOutput() const {
  int n = 0;
  if (::ioctl(master_, FIONREAD, &n) != 0) Fail("FIONREAD on the terminal");
  return static_cast<std::size_t>(n);
}

// Works like Ctrl+S and Ctrl+Q: while stopped, the program's writes to the terminal are held up.
void TerminalSession::StopOutput(bool stop) {
  const int fd = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("open " + slavePath_);
  const int r = ::tcflow(fd, stop ? TCOOFF : TCOON);
  // close() may change errno, and Fail() has to report the tcflow() error.
  const int err = errno;
  ::close(fd);
  errno = err;
  if (r != 0) Fail("tcflow on " + slavePath_);
}

void TerminalSession::SendKeys(std::string_view bytes) {
  const auto deadline = Clock::now() + DefaultTimeout();
  // The screen is read while waiting for room: a program stuck writing to a full terminal would
  // never get round to its keys.
  WriteAll(master_, bytes, "write keys to the terminal", [&] {
    if (Remaining(deadline) == 0) throw std::runtime_error("the program does not take keys");
    PumpOnce(Millis(10));
    return true;
  });
}

void TerminalSession::SendEscape(Millis pause) {
  SendKeys(kEscape);
  // Without the pause, bytes sent right after the Escape could be read together with it as one key
  // sequence. The loop is needed because PumpOnce() returns early when output comes.
  const auto until = Clock::now() + pause;
  while (Remaining(until) > 0 && !masterDone_) PumpOnce(Millis(Remaining(until)));
}

bool TerminalSession::Settle(Millis quiet, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Remaining(deadline) > 0) {
    if (masterDone_) return true;
    const int wait = std::min(static_cast<int>(quiet.count()), Remaining(deadline));
    // A wait cut short by the deadline proves nothing: with `quiet` at 200 ms and 150 ms left,
    // silence does not count as settled. Ended output does, above.
    if (!PumpOnce(Millis(wait)) && wait == quiet.count()) return true;
  }
  return false;
}

bool TerminalSession::ProgramIdle() {
  // status_ is checked first because the pid of a reaped program may be in use again.
  return !status_ && pid_ > 0 && BlockedForInput(pid_);
}

bool TerminalSession::WaitForIdle(Millis timeout) {
  // Where the program's system calls cannot be seen, output gone quiet
  // stands in.
  if (!SyscallsVisible(pid_)) return Settle(Millis(100), timeout) && Running();
  return WaitUntil([&] { return ProgramIdle(); }, timeout);
}

bool TerminalSession::WaitUntil(const std::function<bool()>& pred, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> idleSince;
  while (true) {
    if (pred()) return true;
    // No more output can come: the screen is what it will stay.
    if (masterDone_ || Remaining(deadline) == 0) return pred();
    if (PumpOnce(std::min(Millis(Remaining(deadline)), kLookAgain)) || !idleEndsWaits ||
        !ProgramIdle()) {
      idleSince.reset();
      continue;
    }
    // Nothing came and the program waits for input: once that has lasted,
    // what has not come will not come without more.
    if (!idleSince) {
      idleSince = Clock::now();
    } else if (Clock::now() - *idleSince >= kIdleLongEnough) {
      return pred();
    }
  }
}

bool TerminalSession::WaitForText(int row, int column, std::string_view utf8, Millis timeout) {
  // Compared by code point, one to a cell, so a character of several bytes still takes one column.
  const std::u32string want = Decode(utf8);
  return WaitUntil(
      [&] {
        for (std::size_t i = 0; i < want.size(); ++i)
          if (CodePointAt(row, column + static_cast<int>(i)) != want[i]) return false;
        return true;
      },
      timeout);
}

bool TerminalSession::WriteSerial(SerialPty& serial, std::string_view bytes, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  return WriteAll(serial.MasterFd(), bytes, "write to the serial pty", [&] {
    // Gives up when the program has ended, since then nobody may be left to empty the line.
    if (status_ || Remaining(deadline) == 0) return false;
    // Wait for room on the line, reading the screen meanwhile.
    pollfd fds[2] = {{serial.MasterFd(), POLLOUT, 0}, {master_, POLLIN, 0}};
    // A finished master would make poll() return at once with its hang-up and turn the wait into a
    // busy loop.
    const int count = masterDone_ ? 1 : 2;
    int r;
    do {
      // At most 100 ms at a time, so the Reap() below soon notices an exit. The screen is read
      // between waits because a program blocked on its terminal stops taking serial input.
      r = ::poll(fds, static_cast<nfds_t>(count), std::min(Remaining(deadline), 100));
    } while (r < 0 && errno == EINTR);
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) PumpOnce(Millis(0));
    Reap(WNOHANG);
    return true;
  });
}

// No value means the program still runs, either at the deadline or after about 500 ms of waiting
// for input.
std::optional<ExitStatus> TerminalSession::WaitForExit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> idleSince;
  while (!status_ && Remaining(deadline) > 0) {
    bool active = true;
    // The output can end before the process does; then the pidfd alone is left to wait on.
    if (masterDone_ && pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, std::min(Remaining(deadline), static_cast<int>(kLookAgain.count())));
      Reap(WNOHANG);
      active = status_.has_value() || !ProgramIdle();
    } else {
      active = PumpOnce(std::min(Millis(Remaining(deadline)), kLookAgain)) || status_.has_value() ||
               !ProgramIdle();
    }
    // A program that waits for input does not end by itself.
    if (active) {
      idleSince.reset();
    } else if (!idleSince) {
      idleSince = Clock::now();
    } else if (Clock::now() - *idleSince >= kIdleLongEnough) {
      break;
    }
  }
  Reap(WNOHANG);
  // Take in whatever the program wrote last (its failure message).
  while (status_ && !masterDone_ && PumpOnce(Millis(50))) {
  }
  return status_;
}

// The output is left unread on purpose of the wait: a program that writes more than the kernel
// buffers stays blocked, and the full timeout then passes, as there is no early end for an idle
// one.
std::optional<ExitStatus> TerminalSession::WaitForExitUnread(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_ && Remaining(deadline) > 0) {
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, Remaining(deadline));
    } else {
      ::poll(nullptr, 0, std::min(Remaining(deadline), 20));
    }
    Reap(WNOHANG);
  }
  return status_;
}

bool TerminalSession::Running() {
  Reap(WNOHANG);
  return !status_;
}

// --- Emulator ----------------------------------------------------------------

Emulator::Emulator(int rows, int columns, VTermOutputCallback* output, void* outputUser,
                   const VTermScreenCallbacks* callbacks, void* callbacksUser)
    : rows_(rows), columns_(columns) {
  vt_ = ::vterm_new(rows_, columns_);
  ::vterm_set_utf8(vt_, 1);
  ::vterm_output_set_callback(vt_, output, outputUser);
  // The screen belongs to vt_ and is freed with it, so the destructor frees vt_ alone.
  screen_ = ::vterm_obtain_screen(vt_);
  if (callbacks != nullptr) ::vterm_screen_set_callbacks(screen_, callbacks, callbacksUser);
  ::vterm_screen_enable_altscreen(screen_, 1);
  ::vterm_screen_reset(screen_, 1);
}

std::pair<int, int> Emulator::Cursor() const {
  VTermPos pos{};
  ::vterm_state_get_cursorpos(::vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

bool Emulator::PlainPen() const {
  VTermState* state = ::vterm_obtain_state(vt_);
  VTermValue fg{}, bg{}, bold{}, reverse{}, underline{};
  ::vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  ::vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  ::vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
  ::vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &reverse);
  ::vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &underline);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         !bold.boolean && !reverse.boolean && underline.number == 0;
}

Emulator::~Emulator() {
  ::vterm_free(vt_);
}

// libvterm may call the output callback from inside this call, so feeding a query can write the
// answer to the program before it returns.
void Emulator::Feed(const char* data, std::size_t size) {
  ::vterm_input_write(vt_, data, size);
}

void Emulator::SetDefaultColours(const std::optional<Rgb>& foreground,
                                 const std::optional<Rgb>& background) {
  // The current colours are read first so that one not given keeps its value. The reset afterwards
  // clears the screen.
  VTermState* state = ::vterm_obtain_state(vt_);
  VTermColor fg, bg;
  ::vterm_state_get_default_colors(state, &fg, &bg);
  if (foreground) ::vterm_color_rgb(&fg, foreground->r, foreground->g, foreground->b);
  if (background) ::vterm_color_rgb(&bg, background->r, background->g, background->b);
  ::vterm_state_set_default_colors(state, &fg, &bg);
  ::vterm_screen_reset(screen_, 1);
}

void Emulator::Resize(int rows, int columns) {
  ::vterm_set_size(vt_, rows, columns);
  // Cell() and the row loops take their bounds from these, so they must follow libvterm's size.
  rows_ = rows;
  columns_ = columns;
}

VTermScreenCell Emulator::Cell(int row, int column) const {
  VTermScreenCell cell{};
  // Rows and columns count from 1 here and from 0 in libvterm: the top left cell is (1, 1), or {0,
  // 0} there. Anything outside the screen throws.
  VTermPos pos{row - 1, column - 1};
  if (row < 1 || row > rows_ || column < 1 || column > columns_ ||
      ::vterm_screen_get_cell(screen_, pos, &cell) == 0)
    throw std::out_of_range("no cell at row " + std::to_string(row) + ", column " +
                            std::to_string(column));
  return cell;
}

char32_t Emulator::CodePointAt(int row, int column) const {
  const VTermScreenCell cell = Cell(row, column);
  const uint32_t c = cell.chars[0];
  // 0 is an empty cell and -1 the second half of a wide character. Both become a space, so index i
  // of a row is always column i + 1. Combining marks after chars[0] are left out.
  return c == 0 || c == static_cast<uint32_t>(-1) ? U' ' : static_cast<char32_t>(c);
}

std::u32string Emulator::RowCodePoints(int row) const {
  std::u32string s;
  for (int c = 1; c <= columns_; ++c) s.push_back(CodePointAt(row, c));
  return s;
}

std::string Emulator::RowText(int row) const {
  return Utf8(RowCodePoints(row));
}

// `length` counts cells, not bytes, and the text stops at the right edge instead of throwing.
std::string Emulator::Text(int row, int column, int length) const {
  std::u32string s;
  for (int c = column; c < column + length && c <= columns_; ++c) s.push_back(CodePointAt(row, c));
  return Utf8(s);
}

std::string Emulator::Dump() const {
  std::ostringstream out;
  for (int r = 1; r <= rows_; ++r) {
    out << (r < 10 ? " " : "") << r << "|" << RowText(r) << "|\n";
  }
  return out.str();
}

Rgb Emulator::Foreground(int row, int column) const {
  const VTermScreenCell cell = Cell(row, column);
  // The cell keeps its colours as they were set and marks reverse video apart, so the swap gives
  // the colour that is seen. The conversion turns palette and default colours into RGB.
  VTermColor c = cell.attrs.reverse ? cell.bg : cell.fg;
  ::vterm_screen_convert_color_to_rgb(screen_, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

Rgb Emulator::Background(int row, int column) const {
  const VTermScreenCell cell = Cell(row, column);
  VTermColor c = cell.attrs.reverse ? cell.fg : cell.bg;
  ::vterm_screen_convert_color_to_rgb(screen_, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

bool Emulator::DefaultBackground(int row, int column) const {
  const VTermScreenCell cell = Cell(row, column);
  // A reversed cell shows its text colour behind the character, so it does not count as default
  // even when neither colour was set.
  return !cell.attrs.reverse && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
}

termios TerminalSession::TerminalModes() const {
  termios t{};
  // The parent closed its slave after the fork, so the terminal is opened again by path; O_NOCTTY
  // keeps it from becoming the test's own controlling terminal.
  const int fd = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("open " + slavePath_);
  const int r = ::tcgetattr(fd, &t);
  const int err = errno;
  ::close(fd);
  errno = err;
  if (r != 0) Fail("tcgetattr on " + slavePath_);
  return t;
}

}  // namespace e2e
