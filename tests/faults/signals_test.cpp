// Signals, Escape and a terminal that hangs up in the middle of a burst of
// fixes. A termination signal ends the program in good order while the burst
// still arrives: the terminal restored, exit status 128 + the signal's number
// (Escape: 0). Whatever ends it, even SIGKILL,
// FILEOUT.TXT holds only whole records: each sentence before the signal is
// logged entirely or not at all, and every one the program was seen to handle
// is there.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using faults::FaultMonitor;
using faults::Millis;

constexpr std::size_t kSeen = 20;     // fixes handled before the burst
constexpr std::size_t kPiece = 50;    // fixes per write
constexpr std::size_t kBurst = 6000;  // fixes in the burst, about 430 kB

struct Stop {
  const char* name;
  int signo;
  const char* key;  // typed on the terminal instead of sent with kill()
};

void PrintTo(const Stop& s, std::ostream* os) {
  *os << s.name;
}

// Starts the monitor, has it handle kSeen fixes, then sends the burst and
// calls stop() a tenth of the way in; goes on sending until the program ends,
// takes no more, or the burst is over. Returns how many fixes of the burst
// were written. Each piece has the harness's whole time: on a loaded machine
// the program may well take seconds for one (a record is synced to disk each),
// and a piece cut short before the stop would leave the stop unsent.
std::size_t StopInABurst(FaultMonitor& m, const std::vector<std::string>& fixes,
                         const std::function<void()>& stop) {
  m.StartOnSerial();
  EXPECT_TRUE(m.Send(faults::Joined(fixes, 0, kSeen)));
  EXPECT_TRUE(m.Sync()) << m.Screen().Dump();
  std::size_t sent = kSeen;
  bool stopped = false;
  while (sent < fixes.size()) {
    if (!stopped && sent >= kSeen + kBurst / 10) {
      stop();
      stopped = true;
    }
    // A program that has ended takes no more.
    if (!m.Terminal().Running()) break;
    if (!m.Send(faults::Joined(fixes, sent, sent + kPiece))) {
      EXPECT_TRUE(stopped) << "the program took no more after " << sent - kSeen
                           << " fixes of the burst, before it was told to stop";
      break;
    }
    sent += kPiece;
  }
  return sent - kSeen;
}

class StopSignalTest : public testing::TestWithParam<Stop> {};

TEST_P(StopSignalTest, EndsInGoodOrderWhileTheBurstArrives) {
  const Stop& c = GetParam();
  const auto fixes = faults::FixSentences(kSeen + kBurst);
  const auto records = faults::RecordsOf(fixes);
  FaultMonitor m;
  const std::size_t burst = StopInABurst(m, fixes, [&] {
    if (c.key != nullptr)
      m.Terminal().SendKeys(c.key);
    else
      ::kill(m.Terminal().Pid(), c.signo);
  });
  auto& t = m.Terminal();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running\n" << m.Screen().Dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 128 + c.signo);
  EXPECT_LT(burst, kBurst) << "the program went on reading until the burst was over";
  EXPECT_EQ(faults::NotRestored(t, m.Screen()), "");
  const auto whole = faults::WholeRecordPrefix(m.LogFile(), records);
  ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record";
  EXPECT_GE(*whole, kSeen);
  RecordProperty("burst_sent", std::to_string(burst));
  RecordProperty("records", std::to_string(*whole));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         testing::Values(Stop{"Term", SIGTERM, nullptr},
                                         Stop{"Hup", SIGHUP, nullptr}, Stop{"Int", SIGINT, nullptr},
                                         Stop{"IntTypedCtrlC", SIGINT, "\x03"},
                                         Stop{"QuitTypedCtrlBackslash", SIGQUIT, "\x1c"}),
                         [](const testing::TestParamInfo<Stop>& info) {
                           return std::string(info.param.name);
                         });

// Whether process `pid` is stopped (state T in /proc/PID/stat).
bool Stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'T';
}

// Fixes that have reached the port's input queue when the program is told
// to stop are handled and logged before it ends: the program is stopped
// (SIGSTOP) while a burst goes into the line, the stop comes once the burst
// waits whole in the queue, and the program continues.
struct QueuedStop {
  const char* name;
  int signo;            // the status tells it: 128 + signo
  bool hangUpTerminal;  // the terminal hangs up instead of kill(signo)
};

void PrintTo(const QueuedStop& s, std::ostream* os) {
  *os << s.name;
}

class StopWithFixesQueuedTest : public testing::TestWithParam<QueuedStop> {};

TEST_P(StopWithFixesQueuedTest, LogsEveryQueuedFixThenEnds) {
  const QueuedStop& c = GetParam();
  constexpr std::size_t kQueued = 40;  // about 2.8 kB: the queue holds them
  const auto fixes = faults::FixSentences(kSeen + kQueued);
  const auto records = faults::RecordsOf(fixes);
  FaultMonitor m;
  m.StartOnSerial();
  ASSERT_TRUE(m.Send(faults::Joined(fixes, 0, kSeen)));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  auto& t = m.Terminal();
  ASSERT_EQ(::kill(t.Pid(), SIGSTOP), 0);
  ASSERT_TRUE(t.WaitUntil([&] { return Stopped(t.Pid()); })) << "not stopped";
  const std::string burst = faults::Joined(fixes, kSeen, kSeen + kQueued);
  ASSERT_TRUE(m.Serial().Write(burst));
  ASSERT_TRUE(t.WaitUntil([&] { return m.Serial().Unread() == burst.size(); }))
      << m.Serial().Unread() << " of " << burst.size() << " bytes queued";
  if (c.hangUpTerminal)
    faults::HangUpTerminal(t);
  else
    ASSERT_EQ(::kill(t.Pid(), c.signo), 0);
  ASSERT_EQ(::kill(t.Pid(), SIGCONT), 0);
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running\n" << m.Screen().Dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 128 + c.signo);
  const auto whole = faults::WholeRecordPrefix(m.LogFile(), records);
  ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record";
  EXPECT_EQ(*whole, kSeen + kQueued) << "fixes that waited in the queue were dropped";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopWithFixesQueuedTest,
    testing::Values(QueuedStop{"Term", SIGTERM, false}, QueuedStop{"Hup", SIGHUP, false},
                    QueuedStop{"Int", SIGINT, false}, QueuedStop{"Quit", SIGQUIT, false},
                    QueuedStop{"TerminalHungUp", SIGHUP, true}),
    [](const testing::TestParamInfo<QueuedStop>& info) { return std::string(info.param.name); });

TEST(EscapeInABurstTest, EndsWithZeroWhileTheBurstArrives) {
  // Escape alone, twice, and with Enter right behind it, read while the
  // program is busy with the burst.
  for (const std::string_view keys :
       {e2e::kEscape, std::string_view("\x1b\x1b"), std::string_view("\x1b\r")}) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    const auto fixes = faults::FixSentences(kSeen + kBurst);
    const auto records = faults::RecordsOf(fixes);
    FaultMonitor m;
    const std::size_t burst = StopInABurst(m, fixes, [&] { m.Terminal().SendKeys(keys); });
    auto& t = m.Terminal();
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running\n" << m.Screen().Dump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_LT(burst, kBurst) << "Escape waited until the burst was over";
    EXPECT_EQ(faults::NotRestored(t, m.Screen()), "");
    const auto whole = faults::WholeRecordPrefix(m.LogFile(), records);
    ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record";
    EXPECT_GE(*whole, kSeen);
  }
}

// Ctrl-Z, returns from a stop and resizes, many of each, in the middle of a
// burst: each is acted on (the terminal handed back and taken again, the
// screen redrawn) and none ends anything or loses a record; the whole
// screen is there after, and Escape still ends the program with 0. (The
// stop itself does not happen here: the harness's process group is
// orphaned.)
TEST(TerminalSignalsInABurstTest, EndNothingAndLoseNothing) {
  const auto fixes = faults::FixSentences(kSeen + kBurst);
  const auto records = faults::RecordsOf(fixes);
  FaultMonitor m;
  const std::size_t burst = StopInABurst(m, fixes, [&] {
    for (int i = 0; i < 30; ++i)
      for (int signo : {SIGTSTP, SIGCONT, SIGWINCH}) ::kill(m.Terminal().Pid(), signo);
  });
  EXPECT_EQ(burst, kBurst) << "the program stopped reading";
  ASSERT_TRUE(m.Terminal().Running());
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  EXPECT_TRUE(m.LogFile() == m.Model().Log()) << "FILEOUT.TXT differs from the records sent";
  EXPECT_EQ(faults::EndWithEscape(m), "");
}

TEST(KillSignalTest, SigkillInABurstLeavesOnlyWholeRecords) {
  const auto fixes = faults::FixSentences(kSeen + kBurst);
  const auto records = faults::RecordsOf(fixes);
  FaultMonitor m;
  StopInABurst(m, fixes, [&] { ::kill(m.Terminal().Pid(), SIGKILL); });
  auto& t = m.Terminal();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->code, SIGKILL);
  const auto whole = faults::WholeRecordPrefix(m.LogFile(), records);
  ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record";
  EXPECT_GE(*whole, kSeen);
}

TEST(TerminalHangUpTest, AHungUpTerminalEndsTheProgramAndLeavesOnlyWholeRecords) {
  const auto fixes = faults::FixSentences(kSeen + kBurst);
  const auto records = faults::RecordsOf(fixes);
  FaultMonitor m;
  std::size_t burst = StopInABurst(m, fixes, [&] { faults::HangUpTerminal(m.Terminal()); });
  auto& t = m.Terminal();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << "still running with its terminal gone";
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 128 + SIGHUP);
  EXPECT_LT(burst, kBurst) << "the program went on reading until the burst was over";
  const auto whole = faults::WholeRecordPrefix(m.LogFile(), records);
  ASSERT_TRUE(whole.has_value()) << "FILEOUT.TXT holds a broken record";
  EXPECT_GE(*whole, kSeen);
}

}  // namespace
