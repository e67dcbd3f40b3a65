// Finding the other programs that hold a serial device open, on a folder of
// stand-ins for /proc and on the machine's own /proc.
#include "platform/posix/port_users.h"

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::PortUser;

dev_t DeviceOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  return st.st_rdev;
}

// root/<pid>/comm and root/<pid>/fd/<n> links, as /proc has them.
class FakeProc {
 public:
  FakeProc& Process(const std::string& pid, const std::string& comm) {
    fs::create_directories(Root() / pid / "fd");
    testing_support::WriteFile(Root() / pid / "comm", comm);
    return *this;
  }
  FakeProc& Fd(const std::string& pid, int fd, const std::string& target) {
    fs::create_symlink(target, Root() / pid / "fd" / std::to_string(fd));
    return *this;
  }
  fs::path Root() const { return dir_.path(); }

 private:
  testing_support::TempDir dir_;
};

std::vector<std::string> Shown(const std::vector<PortUser>& users) {
  std::vector<std::string> shown;
  for (const PortUser& u : users) shown.push_back(platform::UserText(u));
  return shown;
}

TEST(PortUsersTest, NamesEachOtherProcessThatHoldsTheDeviceOnce) {
  // /dev/null stands for the port, /dev/zero for another device.
  const dev_t port = DeviceOf("/dev/null");
  FakeProc proc;
  proc.Process("990", "cat\n").Fd("990", 0, "/dev/null");
  proc.Process("812", "gpsd\n").Fd("812", 3, "/dev/zero").Fd("812", 7, "/dev/null");
  proc.Fd("812", 8, "/dev/null");                                // twice: listed once
  proc.Process("99", "minicom\n").Fd("99", 4, "/dev/null");      // sorted by number
  proc.Process("500", "nmeawatch\n").Fd("500", 5, "/dev/null");  // the program itself
  proc.Process("77", "bash\n").Fd("77", 0, "/dev/zero");         // another device
  proc.Process("78", "gone\n").Fd("78", 3, (proc.Root() / "nothing").string());  // dangling
  proc.Process("self", "x\n").Fd("self", 3, "/dev/null");      // no process number
  fs::create_directories(proc.Root() / "79");                  // no fd folder, no comm
  proc.Process("80", "a\x1b[2Jb\n").Fd("80", 1, "/dev/null");  // controls in the name
  EXPECT_EQ(Shown(platform::OtherUsersOf(port, proc.Root().string(), 500)),
            (std::vector<std::string>{"a?[2Jb (PID 80)", "minicom (PID 99)", "gpsd (PID 812)",
                                      "cat (PID 990)"}));
  EXPECT_TRUE(platform::OtherUsersOf(port, (proc.Root() / "missing").string(), 500).empty());
}

TEST(PortUsersTest, PseudoTerminalsAreToldFromOtherDevices) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const platform::UniqueFd m(master), s(slave);
  struct stat st {};
  ASSERT_EQ(::fstat(slave, &st), 0);
  EXPECT_TRUE(platform::IsPseudoTerminal(st.st_rdev));
  EXPECT_FALSE(platform::IsPseudoTerminal(DeviceOf("/dev/null")));
  EXPECT_FALSE(platform::IsPseudoTerminal(makedev(4, 64))) << "/dev/ttyS0";
  EXPECT_FALSE(platform::IsPseudoTerminal(makedev(188, 0))) << "/dev/ttyUSB0";
  EXPECT_FALSE(platform::IsPseudoTerminal(makedev(166, 0))) << "/dev/ttyACM0";
}

// The machine's /proc: a child that holds a terminal device is found by its
// name and number, and the test itself, which holds it too, is left out.
TEST(PortUsersTest, FindsAProcessHoldingTheDeviceInTheRealProc) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const platform::UniqueFd m(master), s(slave);
  struct stat st {};
  ASSERT_EQ(::fstat(slave, &st), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(slave, STDIN_FILENO);
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string wanted = "sleep (PID " + std::to_string(child) + ")";
  std::vector<std::string> shown;
  // Until the child has become sleep: a generous bound, left as soon as seen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    shown = Shown(platform::OtherUsersOf(st.st_rdev, "/proc", ::getpid()));
    if (shown == std::vector<std::string>{wanted}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(shown, std::vector<std::string>{wanted});
}

}  // namespace
