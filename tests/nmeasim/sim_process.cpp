/*
 * Starts the simulator as a child process and gathers what it writes, either to its end over two
 * pipes or in the background on one pipe or a pseudo-terminal. Output is read through poll against
 * a deadline, so a silent program cannot hold up a test beyond its time. A Background object
 * collects output in one growing string and records the exit status once, when the child is
 * reaped; its waiting, typing and cleanup all depend on that shared state.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/test_support.h"

namespace nmeasim_test {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because poll takes a negative timeout as no limit.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

int StatusOf(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // A program ended by SIGTERM (15) gives 143, as a shell would report it.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Runs only in a forked child. The argv pointers borrow from program and args, which stay alive
// until execv replaces the process. If execv fails, _exit leaves without running the exit handlers
// or flushing the stdio buffers copied from the test.
[[noreturn]] void Exec(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  const std::string program = SimulatorPath().string();
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(126);
}

// Waits for pid for at most timeout, blocking in short sleeps on its exit;
// kills it when the time is up.
int WaitOrKill(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return StatusOf(st);
    if (r < 0) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie.
      waitpid(pid, &st, 0);
      return -1;
    }
    usleep(10'000);
  }
}

}  // namespace

std::filesystem::path SimulatorPath() {
  return NMEASIM_PATH;
}

std::optional<std::filesystem::path> MonitorPath() {
#ifdef NMEAWATCH_PATH
  return std::filesystem::path(NMEAWATCH_PATH);
#else
  return std::nullopt;
#endif
}

Finished RunToEnd(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                  bool stdoutClosed) {
  int out[2], err[2];
  // Close-on-exec drops the original pipe ends in the program; the copies made by dup2 do not
  // carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (stdoutClosed) close(STDOUT_FILENO);
    Exec(args);
  }
  // The parent's write ends must go, or the reads below would never see the end of the output.
  close(out[1]);
  close(err[1]);
  Finished f;
  const auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&f.out, &f.err};
  int open = 2;
  while (open > 0 && Clock::now() < deadline) {
    if (poll(fds, 2, RemainingMs(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP alone; the read then returns 0 and the pipe is retired.
      // Its fd becomes -1, which poll ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) close(p.fd);
  // The extra 100 ms lets a program that closed its output near the deadline still exit by itself.
  f.status = WaitOrKill(pid, std::chrono::milliseconds(RemainingMs(deadline) + 100));
  return f;
}

PtyPair::PtyPair() {
  char name[128];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) < 0)
    throw std::runtime_error(std::string("openpty: ") + strerror(errno));
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = name;
}

PtyPair::~PtyPair() {
  close(master_);
  close(slave_);
}

std::vector<Arrival> ReadFor(int fd, std::chrono::milliseconds duration) {
  std::vector<Arrival> arrivals;
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    arrivals.push_back({Clock::now(), std::string(buf, static_cast<std::size_t>(n))});
  }
  return arrivals;
}

Background::Background(const std::vector<std::string>& args, bool terminal,
                       const std::filesystem::path& dir, unsigned short rows, unsigned short cols) {
  if (terminal) {
    int master = -1, slave = -1;
    winsize size{rows, cols, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) < 0)
      throw std::runtime_error(std::string("openpty: ") + strerror(errno));
    fcntl(master, F_SETFD, FD_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      if (!dir.empty() && chdir(dir.c_str()) < 0) _exit(125);
      // Starts a new session with the slave as controlling terminal and as stdin, stdout and
      // stderr, so that a typed Ctrl-C can become a signal.
      login_tty(slave);
      Exec(args);
    }
    fd_ = master;
    // Holding the slave keeps the terminal alive after the program ends, so its settings can still
    // be compared. It also means the master shows no end of output then, which is why WaitFor
    // checks for the exit itself.
    slave_ = slave;
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
  } else {
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      if (!dir.empty() && chdir(dir.c_str()) < 0) _exit(125);
      dup2(out[1], STDOUT_FILENO);
      Exec(args);
    }
    close(out[1]);
    fd_ = out[0];
  }
}

Background::~Background() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  close(fd_);
  if (slave_ >= 0) close(slave_);
}

// waitpid hands out a child's status only once, so it is kept in status_ for later calls.
bool Background::Reap() {
  if (reaped_) return true;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
  reaped_ = true;
  status_ = StatusOf(st);
  return true;
}

bool Background::Running() {
  return !Reap();
}

// Searches all output since the start, so text read by an earlier call matches at once. Callers
// that only want to drain output for a while pass a text that never appears.
bool Background::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Once the program has ended, what it wrote is read up to here, without
  // waiting (the test's own end of the terminal keeps it open).
  bool last = false;
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline || ended_) return false;
    if (!last && Reap()) last = true;
    pollfd p{fd_, POLLIN, 0};
    // The end of the program is looked for every 20 ms.
    const int wait = last ? 0 : std::min(RemainingMs(deadline), 20);
    if (poll(&p, 1, wait) <= 0) {
      if (last) return false;
      continue;
    }
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void Background::Type(const std::string& bytes) {
  if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot type on the test terminal");
}

void Background::Resize(unsigned short rows, unsigned short cols) {
  winsize size{rows, cols, 0, 0};
  // A changed size makes the kernel send SIGWINCH to the terminal's foreground process group.
  ioctl(fd_, TIOCSWINSZ, &size);
}

std::size_t Background::TypeFor(const std::string& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size() && Clock::now() < deadline) {
    pollfd p{fd_, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, std::min(RemainingMs(deadline), 50)) <= 0) continue;
    // Draining the output here keeps the program from blocking on a full screen while it is being
    // sent keys.
    if (p.revents & POLLIN) WaitFor("\x01never\x02", std::chrono::milliseconds(1));
    if (!(p.revents & POLLOUT)) continue;
    // One line at a time: a terminal takes a write in pieces when it is
    // nearly full.
    const std::size_t size = std::min<std::size_t>(bytes.size() - done, 256);
    // POLLOUT does not promise room for the whole piece, and a blocking write could stall past the
    // deadline. The old flags come back straight after, and a short write just advances done.
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = write(fd_, bytes.data() + done, size);
    fcntl(fd_, F_SETFL, flags);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return done;
}

int Background::Wait(std::chrono::milliseconds timeout) {
  // Keep reading the output meanwhile, so that the program never blocks on
  // a full terminal.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Reap()) {
      // Output written just before the exit may still be unread, so it is collected before
      // returning.
      WaitFor("\x01never\x02", std::chrono::milliseconds(50));
      return status_;
    }
    if (Clock::now() >= deadline) return -1;
    // After the end of output WaitFor returns at once, so sleeping avoids a busy loop until the
    // exit.
    if (ended_)
      usleep(10'000);
    else
      WaitFor("\x01never\x02", std::chrono::milliseconds(20));
  }
}

std::filesystem::path WriteScript(const testing_support::TempDir& dir, const char* text) {
  const auto path = dir.path() / "fake-monitor";
  testing_support::WriteFile(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

namespace {

termios FreshTerminalSettings() {
  PtyPair fresh;
  termios t{};
  tcgetattr(fresh.slave(), &t);
  return t;
}

}  // namespace

void ExpectRestored(int slave) {
  const termios fresh = FreshTerminalSettings();
  termios now{};
  // This works after the program's exit only while the test holds the slave open. Only the local,
  // input and output flags are compared, not control characters or speeds.
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_lflag, fresh.c_lflag) << "line discipline flags restored";
  EXPECT_EQ(now.c_iflag, fresh.c_iflag);
  EXPECT_EQ(now.c_oflag, fresh.c_oflag);
}

}  // namespace nmeasim_test
