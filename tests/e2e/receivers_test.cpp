// The real program with today's receivers, played by the simulator on a
// pseudo-terminal of its own: another talker, another speed, and a speed
// the program finds by itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

// Runs the monitor end to end against a live simulator process and checks what reaches the screen
// and the log. Simulator starts nmeasim and reads the port's path from its standard output;
// StartOn launches the monitor and gives it that path as its answer. The tests then wait for
// screen rows, end the program with Escape and only after that read the log. The simulator is
// declared before the monitor, so it is destroyed after it and the port outlasts its reader.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using e2e::Monitor;

// nmeasim with the given options, on a pseudo-terminal of its own; ended
// when the object goes.
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& options) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the spawned programs; the copy that adddup2 makes
    // on standard output does not carry the flag, so it alone survives.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<std::string> args =
        testing_support::ProgramCommand(testing_support::BinaryDir() / "nmeasim");
    args.insert(args.end(), {"--seed", "3"});
    args.insert(args.end(), options.begin(), options.end());
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn. The null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number itself and does not search PATH, so argv[0] has to be a
    // usable path.
    const int err = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below reports end of file if the simulator
    // exits early, instead of waiting out the deadline.
    close(out[1]);
    if (err != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start nmeasim");
    }
    // Its first line is the path of the port to open.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at the deadline again even when nothing
      // arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(out[0], &c, 1) != 1 || c == '\n') break;
      path_.push_back(c);
    }
    close(out[0]);
    // Only a complete line leaves a newline in c. After a timeout, end of file or read error it
    // still holds 0 or the path's last character, so this one check covers them all.
    if (c != '\n') throw std::runtime_error("nmeasim printed no port: " + path_);
  }
  ~Simulator() {
    kill(pid_, SIGTERM);
    // Waiting after the signal reaps the child and holds the test until the simulator has really
    // gone.
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // A copy would signal and wait for the same process a second time.
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  const std::string& Path() const { return path_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

// The monitor with `arguments`, answered with the simulator's port.
void StartOn(Monitor& m, const Simulator& sim, std::vector<std::string> arguments) {
  m.arguments = std::move(arguments);
  m.Start();
  // The simulator sends once a second: a program idle in between is no
  // sign that nothing more will come.
  m.Terminal().idleEndsWaits = false;
  m.Answer(sim.Path());
  // Either text will do, because a sentence may already have replaced the waiting line with the
  // progress line.
  ASSERT_TRUE(m.Terminal().WaitForText(22, 42, e2e::kWaitingLine) ||
              m.Terminal().WaitForText(22, 42, "Receive data at"))
      << m.Terminal().ScreenDump();
}

// The records of the log, each ended by ";" before the next type.
std::vector<std::string> Records(const std::string& log, const std::string& type) {
  std::vector<std::string> records;
  for (std::size_t at = log.find(type); at != std::string::npos;) {
    // Searching from at + 1 skips the current match. In "GPRMC;a;GPRMC;b;" the first record starts
    // at 0 and the next at 8, giving "GPRMC;a;" and then "GPRMC;b;"; the last record runs to the
    // end of the log.
    const std::size_t next = log.find(type, at + 1);
    records.push_back(log.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return records;
}

TEST(ReceiversTest, AGivenSpeedIsTheLinesAndTheProgressLineNamesIt) {
  Simulator sim({"--baud", "9600"});
  Monitor m;
  StartOn(m, sim, {"--speed", "9600"});
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(11, 1, "Stato del GPS=OK", 10s)) << t.ScreenDump();
  EXPECT_EQ(t.Text(22, 42, 36), "Receive data at 9600 8N1 in progress");
  EXPECT_EQ(t.Text(22, 1, 40), std::string(40, ' ')) << "no hunt without --speed auto";
  EXPECT_EQ(e2e::EndWithEscape(t), "");
  const std::optional<std::string> log = m.LogFile();
  ASSERT_TRUE(log.has_value());
  // rfind with position 0 can match only at the start, so this means "begins with".
  EXPECT_EQ(log->rfind("GPRMC;", 0), 0u) << *log;
}

TEST(ReceiversTest, AutoFindsTheReceiversSpeedAndSaysWhereItLooks) {
  struct Case {
    const char* baud;
    std::vector<std::string> looking;  // what row 22 shows on the way, in order
  };
  const Case cases[] = {
      {"9600", {"Looking for the speed: 4800 baud", "Looking for the speed: 9600 baud"}},
      {"115200",
       {"Looking for the speed: 4800 baud", "Looking for the speed: 9600 baud",
        "Looking for the speed: 38400 baud", "Looking for the speed: 115200 baud"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    Simulator sim({"--baud", c.baud});
    Monitor m;
    StartOn(m, sim, {"--speed", "auto"});
    auto& t = m.Terminal();
    // Each wait begins once the previous text has been seen, which checks the order of the speeds
    // tried.
    for (const std::string& text : c.looking)
      EXPECT_TRUE(t.WaitForText(22, 1, text, 10s)) << t.ScreenDump();
    const std::string found = std::string("Speed found: ") + c.baud + " baud";
    ASSERT_TRUE(t.WaitForText(22, 1, found, 10s)) << t.ScreenDump();
    const std::string progress = std::string("Receive data at ") + c.baud + " 8N1 in progress";
    EXPECT_TRUE(t.WaitForText(22, 42, progress, 5s)) << t.ScreenDump();
    ASSERT_TRUE(t.WaitForText(11, 1, "Stato del GPS=OK", 5s)) << t.ScreenDump();
    EXPECT_EQ(e2e::EndWithEscape(t), "");
    // Only whole records of the receiver, none of the garbage.
    const std::optional<std::string> log = m.LogFile();
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->rfind("GPRMC;", 0), 0u) << *log;
    // regex_match must cover the whole record. Stray bytes between two records stay attached to
    // the first one in Records, so they fail here too.
    const std::regex record(
        "GPRMC;\\d{6}\\.00;A;\\d{4}\\.\\d{4};N;\\d{5}\\.\\d{4};E;\\d{3}\\.\\d;\\d{3}\\.\\d;\\d{6};"
        "003\\.5;E;");
    for (const std::string& r : Records(*log, "GPRMC;"))
      EXPECT_TRUE(std::regex_match(r, record)) << r;
  }
}

TEST(ReceiversTest, AnotherTalkerIsShownWithTheOptionAndNamedWithout) {
  // One simulator serves all three monitors below, which open the same port one after another.
  Simulator sim({"--talker", "GN"});
  {
    Monitor m;
    StartOn(m, sim, {});
    auto& t = m.Terminal();
    ASSERT_TRUE(t.WaitForText(
        18, 1, "GNRMC arrives but no GPRMC: start nmeawatch with --talker GN (or --talker any)",
        10s))
        << t.ScreenDump();
    EXPECT_EQ(t.Text(11, 1, 14), std::string(14, ' '));
    EXPECT_EQ(e2e::EndWithEscape(t), "");
    EXPECT_FALSE(m.LogFile().has_value());
  }
  for (const char* talker : {"GN", "any"}) {
    SCOPED_TRACE(talker);
    Monitor m;
    StartOn(m, sim, {"--talker", talker});
    auto& t = m.Terminal();
    ASSERT_TRUE(t.WaitForText(11, 1, "Stato del GPS=OK", 10s)) << t.ScreenDump();
    EXPECT_EQ(t.Text(11, 52, 21), "Record ricevuto=GNRMC");
    EXPECT_EQ(t.Text(18, 1, 80), std::string(80, ' '));
    EXPECT_EQ(e2e::EndWithEscape(t), "");
    const std::optional<std::string> log = m.LogFile();
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->rfind("GNRMC;", 0), 0u) << *log;
    // The log keeps the talker as received, with "any" as well as with "GN".
    EXPECT_EQ(log->find("GPRMC"), std::string::npos) << *log;
  }
}

}  // namespace
