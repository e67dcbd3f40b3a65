// Port answers that name no usable serial port: the program's own terminal,
// devices that are no terminal, a device that is not there, a device the
// user may not open. Each ends the program at once with a message, and the
// terminal is restored.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using faults::FaultMonitor;

// The path of the program's terminal, as its standard input shows it.
std::string TerminalPathOf(pid_t pid) {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec);
  return ec ? std::string() : path.string();
}

enum class Answer { kDevTty, kOwnTerminalPath, kUrandom, kRegularFile, kMissingName };

struct AnswerCase {
  const char* name;
  Answer answer;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class PortAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(PortAnswerTest, EndsAtOnceWithAMessageAndTheTerminalRestored) {
  FaultMonitor m;
  m.Start();
  auto& t = m.Terminal();
  std::string answer;
  std::vector<std::string> pieces;  // the message holds each
  switch (GetParam().answer) {
    case Answer::kDevTty:
      answer = "/dev/tty";
      pieces = {"nmeawatch: cannot use /dev/tty as the serial port", "own terminal"};
      break;
    case Answer::kOwnTerminalPath:
      answer = TerminalPathOf(t.Pid());
      ASSERT_EQ(answer.rfind("/dev/pts/", 0), 0u) << answer;
      pieces = {"nmeawatch: cannot use " + answer + " as the serial port", "own terminal"};
      break;
    case Answer::kUrandom:
      answer = "/dev/urandom";
      pieces = {"nmeawatch: cannot open serial port /dev/urandom: it is not a serial device"};
      break;
    case Answer::kRegularFile:
      answer = (m.Folder() / "notes.txt").string();
      testing_support::WriteFile(answer, "not a port\n");
      pieces = {"nmeawatch: cannot open serial port " + answer + ": it is not a serial device"};
      break;
    case Answer::kMissingName:
      answer = "usb97";
      pieces = {"nmeawatch: cannot open serial port /dev/ttyusb97: No such file or directory"};
      break;
  }
  m.Answer(answer);
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running after the answer " << answer << "\n"
                                  << m.Screen().Dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 1);
  const std::string message = faults::AfterRestore(t);
  for (const std::string& piece : pieces)
    EXPECT_NE(message.find(piece), std::string::npos) << piece << "\n--- message:\n" << message;
  if (GetParam().answer == Answer::kMissingName) {
    // What this machine has, or how a receiver shows up: on a line of its own.
    const bool listed = message.find("\r\nserial devices present: /dev/") != std::string::npos;
    const bool none = message.find(
                          "\r\nno serial device is present.\r\nA USB receiver shows up "
                          "as /dev/ttyUSB0 or /dev/ttyACM0") != std::string::npos;
    EXPECT_TRUE(listed || none) << message;
  }
  EXPECT_EQ(faults::NotRestored(t, m.Screen()), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, PortAnswerTest,
                         testing::Values(AnswerCase{"DevTty", Answer::kDevTty},
                                         AnswerCase{"OwnTerminalPath", Answer::kOwnTerminalPath},
                                         AnswerCase{"Urandom", Answer::kUrandom},
                                         AnswerCase{"RegularFile", Answer::kRegularFile},
                                         AnswerCase{"MissingName", Answer::kMissingName}),
                         [](const testing::TestParamInfo<AnswerCase>& info) {
                           return std::string(info.param.name);
                         });

// The answer in the message is in the terminal's own characters: "àà" typed
// on a UTF-8 or an ISO 8859-1 terminal reads "àà" there, never as the raw
// code page 437 bytes, some of which are C1 controls in ISO 8859-1.
TEST(PortAnswerCharsetTest, TheMessageQuotesTheAnswerInTheTerminalsCharacters) {
  struct Case {
    const char* legend;
    std::string charset;  // of the locale; C.UTF-8 when empty
    std::string typed;    // what the terminal sends for àà
  };
  const Case cases[] = {
      {"UTF-8", "", "\xC3\xA0\xC3\xA0"},
      {"ISO 8859-1", "ISO-8859-1", "\xE0\xE0"},
  };
  testing_support::TempDir locales;
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    faults::Launch launch;
    if (!c.charset.empty()) {
      const std::string name = "it_IT." + c.charset;
      const std::string command = "localedef -i it_IT -f " + c.charset + " '" +
                                  (locales.path() / name).string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) {
        skipped = "localedef -i it_IT -f " + c.charset + " failed (the locales package is needed)";
        continue;
      }
      launch.extraEnv = {"LOCPATH=" + locales.path().string(), "LC_ALL=" + name};
    }
    FaultMonitor m(launch);
    m.Start();
    m.Answer(c.typed);
    auto& t = m.Terminal();
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << m.Screen().Dump();
    EXPECT_EQ(status->code, 1);
    const std::string message = faults::AfterRestore(t);
    const std::string expected =
        "nmeawatch: cannot open serial port com" + c.typed + ": \"" + c.typed + "\" names no port";
    EXPECT_NE(message.find(expected), std::string::npos) << message;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The serial line is given to root alone, or to the group dialout, and the
// program runs as nobody: the advice names the group only where joining it
// would help.
TEST(PortPermissionTest, AdviceNamesAGroupOnlyWhenThatGroupMayUseTheDevice) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to give the serial line away and run the program as nobody";
  if (::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "setpriv (util-linux) is missing: the program cannot run as nobody";
  struct Case {
    const char* legend;
    const char* group;
    mode_t mode;
    std::vector<std::string> pieces;  // the message holds each
    bool advisesJoining;
  };
  const Case cases[] = {
      {"root alone",
       "root",
       0600,
       {"Permission denied; it belongs to user root and group root, mode crw-------", "udev rule",
        "administrator"},
       false},
      {"group root may use it, but joining root is no advice",
       "root",
       0660,
       {"it belongs to user root and group root, mode crw-rw----"},
       false},
      {"dialout may use it",
       "dialout",
       0660,
       {"Permission denied; members of group dialout may use it: sudo adduser $USER dialout, then "
        "log in again"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const group* g = ::getgrnam(c.group);
    if (g == nullptr) {
      ADD_FAILURE() << "no group " << c.group << " on this machine";
      continue;
    }
    faults::Launch launch;
    launch.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    FaultMonitor m(launch);
    const std::string path = m.Serial().SlavePath();
    ASSERT_EQ(::chown(path.c_str(), 0, g->gr_gid), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << std::strerror(errno);
    m.Start();
    m.Answer(path);
    auto& t = m.Terminal();
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << m.Screen().Dump();
    EXPECT_EQ(status->code, 1);
    const std::string message = faults::AfterRestore(t);
    EXPECT_NE(message.find("nmeawatch: cannot open serial port " + path + ": "), std::string::npos)
        << message;
    for (const std::string& piece : c.pieces)
      EXPECT_NE(message.find(piece), std::string::npos) << piece << "\n--- message:\n" << message;
    EXPECT_EQ(message.find("adduser") != std::string::npos, c.advisesJoining) << message;
    EXPECT_EQ(faults::NotRestored(t, m.Screen()), "");
  }
}

}  // namespace
