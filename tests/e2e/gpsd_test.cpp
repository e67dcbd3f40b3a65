// The monitor reading a receiver that a real gpsd owns: nmeasim plays the
// receiver on a pseudo-terminal, gpsd (Debian's package) reads it, started
// here in the foreground on a port and control socket of its own, on
// loopback, and the monitor is answered gpsd:127.0.0.1:PORT. Skipped, saying
// so, when gpsd is not installed. No gpsd service of the system's is used or
// touched: this one listens on a port the system picked for the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

using e2e::Millis;
using testing_support::Sentence;

std::optional<std::filesystem::path> GpsdPath() {
  for (const char* path : {"/usr/sbin/gpsd", "/usr/local/sbin/gpsd", "/usr/bin/gpsd"})
    if (access(path, X_OK) == 0) return std::filesystem::path(path);
  return std::nullopt;
}

// A program started by the test, its standard output on a pipe; ended with
// SIGTERM (then SIGKILL) and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    Stop();
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first line of its output, within timeout.
  std::optional<std::string> FirstLine(Millis timeout) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (got.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
        return std::nullopt;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find('\n'));
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // Ends it; true when it ended on SIGTERM (or had ended already).
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300 && Running(); ++i) std::this_thread::sleep_for(Millis(10));
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on now (the system picks it
// for a socket of the test's, which then gives it up).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

// Whether something accepts connections on 127.0.0.1:port.
bool Listens(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits until `done` holds, up to timeout. The harness's own waits end
// early once the program has sat idle a while; here it is idle between
// gpsd's lines, which another process sends, so the wait looks again.
bool Eventually(e2e::TerminalSession& t, const std::function<bool()>& done, Millis timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!t.WaitUntil(done, Millis(500)))
    if (std::chrono::steady_clock::now() >= until || !t.Running()) return done();
  return true;
}

TEST(Gpsd, TheMonitorWatchesAReceiverThatGpsdOwns) {
  const std::optional<std::filesystem::path> gpsd = GpsdPath();
  if (!gpsd)
    GTEST_SKIP() << "gpsd is not installed (Debian package gpsd, in "
                    "scripts/packages/test-network.txt)";
  testing_support::TempDir dir;
  // One fix, again and again: every record the monitor writes is its record.
  const std::string rmc =
      Sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
  const std::string capture =
      rmc + Sentence("GPGGA,081836,3751.65,S,14507.36,E,1,05,1.5,280.2,M,-34.0,M,,");
  testing_support::WriteFile(dir.path() / "fix.nmea", capture);
  std::vector<std::string> simArgs =
      testing_support::ProgramCommand(testing_support::BinaryDir() / "nmeasim");
  simArgs.insert(simArgs.end(),
                 {"--replay", (dir.path() / "fix.nmea").string(), "--loop", "--rate", "4"});
  Child sim(simArgs);
  const std::optional<std::string> pty = sim.FirstLine(e2e::DefaultTimeout());
  ASSERT_TRUE(pty.has_value()) << "nmeasim printed no port";

  // gpsd on a port of its own: if another program takes the port between
  // the pick and gpsd's bind, gpsd ends, and another port is tried.
  std::unique_ptr<Child> daemon;
  int port = 0;
  for (int attempt = 0; attempt < 3 && !daemon; ++attempt) {
    port = FreePort();
    daemon = std::make_unique<Child>(
        std::vector<std::string>{gpsd->string(), "-N", "-n", "-b", "-S", std::to_string(port), "-F",
                                 (dir.path() / "gpsd.sock").string(), *pty});
    bool up = false;
    for (int i = 0; i < 500 && daemon->Running() && !(up = Listens(port)); ++i)
      std::this_thread::sleep_for(Millis(10));
    if (!up) daemon.reset();
  }
  ASSERT_TRUE(daemon) << "gpsd did not start listening";

  e2e::Monitor m;
  const std::string answer = "gpsd:127.0.0.1:" + std::to_string(port);
  m.Start();
  m.Answer(answer);
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(20, 1, "Connected to gpsd at 127.0.0.1 port " + std::to_string(port)))
      << t.ScreenDump();
  e2e::MonitorModel model(answer);
  model.Receive(rmc);
  ASSERT_TRUE(Eventually(
      t, [&] { return t.Text(22, 42, 34) == "Receive data from gpsd in progress"; }, Millis(15000)))
      << t.ScreenDump();
  ASSERT_TRUE(Eventually(
      t, [&] { return e2e::CompareRows(t, model, 10, 17).empty(); }, Millis(15000)))
      << e2e::CompareRows(t, model, 10, 17) << t.ScreenDump();
  // The records: whole copies of the one record, none from gpsd's JSON.
  ASSERT_TRUE(Eventually(
      t,
      [&] {
        const auto log = m.LogFile();
        return log && log->size() >= model.Log().size();
      },
      Millis(15000)));
  const std::string log = *m.LogFile();
  ASSERT_FALSE(model.Log().empty());
  EXPECT_EQ(log.size() % model.Log().size(), 0u) << log;
  for (std::size_t at = 0; at + model.Log().size() <= log.size(); at += model.Log().size())
    EXPECT_EQ(log.substr(at, model.Log().size()), model.Log()) << "at " << at;
  // No transfer error: every line that reached the framing was a sentence.
  EXPECT_EQ(t.Text(11, 50, 2), "  ") << t.ScreenDump();

  // gpsd going away ends the monitor as a lost port does.
  daemon->Stop();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << t.ScreenDump();
  EXPECT_EQ(status->code, 1);
  const std::string after = e2e::AfterRestore(t);
  EXPECT_NE(after.find("the connection to gpsd at 127.0.0.1 port " + std::to_string(port) +
                       " was closed by the other side"),
            std::string::npos)
      << after;
}

}  // namespace
