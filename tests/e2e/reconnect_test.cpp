// The real program with --reconnect on nmeasim --replug: a receiver that is
// unplugged and plugged in again behind a link that moves to another
// pseudo-terminal each time, as udev's /dev/serial/by-id links do. The
// program follows it, and the log holds exactly the fixes it received
// whole; keys work while the port is away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

using e2e::Millis;
using e2e::TerminalSession;
using testing_support::Sentence;
using namespace std::chrono_literals;

std::filesystem::path Nmeasim() {
  return testing_support::BinaryDir() / "nmeasim";
}

// n fixes, each a GPRMC of its own time with status A and a GPGGA.
std::vector<std::string> Fixes(int n) {
  std::vector<std::string> fixes;
  for (int i = 0; i < n; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "09%02d%02d.00", i / 60, i % 60);
    fixes.push_back(Sentence(std::string("GPRMC,") + time +
                             ",A,4429.6940,N,01120.5560,E,005.0,045.0,170524,003.5,E,A"));
  }
  return fixes;
}

std::string Capture(const std::vector<std::string>& fixes) {
  std::string bytes;
  for (const std::string& fix : fixes)
    bytes += fix + Sentence("GPGGA," + fix.substr(7, 9) +
                            ",4429.6940,N,01120.5560,E,1,08,0.9,54.0,M,46.9,M,,");
  return bytes;
}

std::string RecordOf(const std::string& sentence) {
  std::string record;
  for (const char c : sentence.substr(1, sentence.find('*') - 1)) record += c == ',' ? ';' : c;
  return record.substr(0, record.rfind(';') + 1);
}

// The records of a log, each up to the next "GPRMC;".
std::vector<std::string> Records(const std::string& log) {
  std::vector<std::string> records;
  for (std::size_t at = log.find("GPRMC;"); at != std::string::npos;) {
    const std::size_t next = log.find("GPRMC;", at + 1);
    records.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return records;
}

std::string LogOf(const testing_support::TempDir& dir) {
  const auto path = dir.path() / "FILEOUT.TXT";
  return std::filesystem::exists(path) ? testing_support::ReadFile(path) : std::string();
}

// The number n in "back after n loss(es)" on row 20, or 0.
int LossesShown(const TerminalSession& t) {
  static const std::regex back(": back after ([0-9]+) loss");
  std::smatch m;
  const std::string row = t.RowText(20);
  return std::regex_search(row, m, back) ? std::stoi(m[1]) : 0;
}

bool LostShown(const TerminalSession& t) {
  return t.RowText(20).find(": lost, waiting for it to come back; Esc quits") != std::string::npos;
}

TerminalSession::Options Session(const testing_support::TempDir& dir,
                                 std::vector<std::string> simArgs) {
  TerminalSession::Options o;
  o.argv = testing_support::ProgramCommand(Nmeasim());
  o.argv.insert(o.argv.end(), simArgs.begin(), simArgs.end());
  o.argv.push_back("--run");
  const std::vector<std::string> monitor = e2e::MonitorCommand();
  o.argv.insert(o.argv.end(), monitor.begin(), monitor.end());
  o.argv.push_back("--reconnect");
  o.workDir = dir.path();
  return o;
}

TEST(ReconnectTest, FollowsAMovingLinkAndLogsExactlyTheFixesReceivedWhole) {
  testing_support::TempDir dir;
  const std::vector<std::string> fixes = Fixes(400);
  testing_support::WriteFile(dir.path() / "capture.nmea", Capture(fixes));
  TerminalSession t(Session(dir, {"--replay", (dir.path() / "capture.nmea").string(), "--replug",
                                  "4", "--unplugged", "1.2"}));
  constexpr int kReplugs = 3;
  // Three times away and back, then fixes after the last return.
  std::size_t recordsAtLastReturn = 0;
  ASSERT_TRUE(t.WaitUntil(
      [&] {
        if (LossesShown(t) < kReplugs) return false;
        if (recordsAtLastReturn == 0) recordsAtLastReturn = Records(LogOf(dir)).size() + 1;
        return Records(LogOf(dir)).size() >= recordsAtLastReturn + 2;
      },
      40s))
      << t.ScreenDump() << "\nlog: " << LogOf(dir);
  const int losses = LossesShown(t);
  t.SendEscape();
  const std::optional<e2e::ExitStatus> end = t.WaitForExit(10s);
  ASSERT_TRUE(end && end->exited && end->code == 0) << t.ScreenDump();

  // Each record is one fix of the capture, byte for byte, in order; a fix is
  // missing only where a replug cut it, at most one a replug.
  std::map<std::string, std::size_t> indexOf;
  for (std::size_t i = 0; i < fixes.size(); ++i) indexOf[RecordOf(fixes[i])] = i;
  const std::vector<std::string> records = Records(LogOf(dir));
  ASSERT_GE(records.size(), 6u);
  std::vector<std::size_t> at;
  for (const std::string& record : records) {
    const auto found = indexOf.find(record);
    ASSERT_NE(found, indexOf.end()) << "not a fix that was sent whole: " << record;
    at.push_back(found->second);
  }
  EXPECT_EQ(at.front(), 0u) << "the first fix is logged";
  std::size_t missing = 0;
  for (std::size_t i = 1; i < at.size(); ++i) {
    ASSERT_GT(at[i], at[i - 1]) << "records out of order or twice";
    missing += at[i] - at[i - 1] - 1;
  }
  EXPECT_GE(losses, kReplugs);
  EXPECT_LE(missing, static_cast<std::size_t>(losses))
      << "more fixes missing than replugs cut: " << missing;
}

// The monitor nmeasim started (its only child), or 0.
pid_t ChildOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

// How many times the process has gone to sleep, or -1 when it cannot be seen.
long Sleeps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

TEST(ReconnectTest, KeysWorkWhileThePortIsAwayAndEscapeEndsAtOnce) {
  testing_support::TempDir dir;
  TerminalSession t(Session(dir, {"--replug", "3", "--unplugged", "2.9"}));
  ASSERT_TRUE(t.WaitUntil([&] { return LostShown(t); }, 20s)) << t.ScreenDump();
  // Asleep while it waits: woken for each attempt, about once a second, and
  // not in between (a busy loop would sleep never or thousands of times).
  const pid_t monitor = ChildOf(t.Pid());
  const long before = Sleeps(monitor);
  const auto from = std::chrono::steady_clock::now();
  t.WaitUntil([] { return false; }, 1s);
  const long slept = Sleeps(monitor) - before;
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  ASSERT_GE(before, 0) << "the monitor's process cannot be seen";
  ASSERT_TRUE(LostShown(t)) << "the port came back too soon for the test" << t.ScreenDump();
  EXPECT_GE(slept, 0);
  EXPECT_LE(slept, static_cast<long>(seconds) + 3) << "woken " << slept << " times";
  t.SendKeys(e2e::kF2);
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 1 ", 5s)) << t.ScreenDump();
  t.SendKeys(e2e::kF1);
  t.SendKeys(e2e::kF2);
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 0 ", 5s)) << t.ScreenDump();
  ASSERT_TRUE(LostShown(t)) << "the port came back too soon for the test" << t.ScreenDump();
  t.SendEscape();
  const std::optional<e2e::ExitStatus> end = t.WaitForExit(5s);
  ASSERT_TRUE(end && end->exited && end->code == 0) << t.ScreenDump();
}

}  // namespace
