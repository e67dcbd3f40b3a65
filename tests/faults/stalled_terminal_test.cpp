// A terminal that stops reading (a stalled SSH session, a full
// pseudo-terminal): the program's output piles up, yet reception, the log,
// Escape and the stop signals go on as if nothing happened.
#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "fault_support.h"

namespace {

using Clock = std::chrono::steady_clock;

int Records(const std::string& log) {
  int count = 0;
  for (std::size_t at = log.find("GPRMC;"); at != std::string::npos;
       at = log.find("GPRMC;", at + 1))
    ++count;
  return count;
}

// Fixes 0 to count - 1, one at a time, each once the one before is in the
// log: every one needs the program to have gone round its loop, drawing
// included.
void SendFixesOneAtATime(faults::FaultMonitor& m, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(m.Serial().Write(faults::FixSentence(i))) << "the program stopped reading";
    const auto deadline = Clock::now() + e2e::DefaultTimeout();
    while (Records(m.LogFile()) < i + 1 && Clock::now() < deadline) ::poll(nullptr, 0, 10);
    ASSERT_EQ(Records(m.LogFile()), i + 1) << "records keep landing";
  }
}

TEST(StalledTerminalTest, ATerminalThatStopsReadingStopsNothing) {
  struct Case {
    bool escape;  // ended by Escape, otherwise by SIGTERM
    const char* legend;
  };
  const Case cases[] = {{false, "SIGTERM"}, {true, "Escape"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    faults::FaultMonitor m;
    m.StartOnSerial();
    auto& t = m.Terminal();
    t.Settle();
    // From here on the terminal takes nothing.
    t.StopOutput(true);
    ASSERT_NO_FATAL_FAILURE(SendFixesOneAtATime(m, 10));

    if (c.escape) {
      t.SendKeys(e2e::kEscape);
    } else {
      ASSERT_EQ(::kill(t.Pid(), SIGTERM), 0);
    }
    const auto status = t.WaitForExitUnread();
    ASSERT_TRUE(status.has_value()) << "the program does not end";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, c.escape ? 0 : 128 + SIGTERM);
    t.StopOutput(false);
    const termios now = t.TerminalModes();
    EXPECT_EQ(now.c_lflag, t.InitialModes().c_lflag) << "the terminal's settings are put back";
    EXPECT_EQ(now.c_iflag, t.InitialModes().c_iflag);
  }
}

// Has the program draw more than the terminal's queue holds while the test
// reads nothing, as a terminal that has stopped reading does (a stalled SSH
// session): each round redraws the whole screen (a resize) and shows a fix,
// until the redraws come to 128 kB, well over what the kernel queues for a
// pseudo-terminal (some 4 kB of line buffer and at most 64 kB of buffers).
void OverfillTerminalQueue(e2e::TerminalSession& t, pid_t monitor, e2e::SerialPty& serial,
                           const std::function<std::string()>& log) {
  // The size of one redraw, read while the terminal still reads.
  t.Settle();
  const std::size_t before = t.Transcript().size();
  ::kill(monitor, SIGWINCH);
  ASSERT_TRUE(t.WaitUntil([&] { return t.Transcript().size() > before + 1000; }))
      << "no redraw after a resize";
  t.Settle();
  const std::size_t redraw = t.Transcript().size() - before;
  const int logged = Records(log());
  int sent = 0;
  for (std::size_t drawn = 0; drawn < (128u << 10); drawn += redraw) {
    ::kill(monitor, SIGWINCH);
    ASSERT_TRUE(serial.Write(faults::FixSentence(sent))) << "the program stopped reading";
    ++sent;
    const auto deadline = Clock::now() + e2e::DefaultTimeout();
    while (Records(log()) < logged + sent && Clock::now() < deadline) ::poll(nullptr, 0, 10);
    ASSERT_EQ(Records(log()), logged + sent) << "records keep landing";
  }
  ASSERT_GT(t.UnreadOutput(), 0u);
}

void OverfillTerminalQueue(faults::FaultMonitor& m) {
  OverfillTerminalQueue(m.Terminal(), m.Terminal().Pid(), m.Serial(), [&] { return m.LogFile(); });
}

// Ending while the terminal takes nothing: what it had not taken of the
// program's frames is stale and dropped, and the short sequence that gives
// the terminal back reaches it once it reads again, whole, a cut sequence
// cancelled first: the terminal is on its normal screen, with the cursor
// shown and its own colours for the shell.
// The terminal stalls in one of two ways: its queue fills (the reader stops
// reading), or its output is stopped (tcflow), when the kernel takes no
// byte at all, however empty the queue.
TEST(StalledTerminalTest, EndingOnAStalledTerminalHandsItBackWhole) {
  struct Case {
    int signo;     // 0: Escape
    bool stopped;  // output stopped, otherwise a full queue
    const char* legend;
  };
  const Case cases[] = {
      {0, false, "Escape, full queue"},         {SIGHUP, false, "SIGHUP, full queue"},
      {SIGTERM, false, "SIGTERM, full queue"},  {0, true, "Escape, output stopped"},
      {SIGHUP, true, "SIGHUP, output stopped"}, {SIGTERM, true, "SIGTERM, output stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    faults::FaultMonitor m;
    m.StartOnSerial();
    auto& t = m.Terminal();
    if (c.stopped) {
      t.Settle();
      t.StopOutput(true);
      ASSERT_NO_FATAL_FAILURE(SendFixesOneAtATime(m, 4));
    } else {
      ASSERT_NO_FATAL_FAILURE(OverfillTerminalQueue(m));
    }
    if (c.signo == 0) {
      t.SendKeys(e2e::kEscape);
    } else {
      ASSERT_EQ(::kill(t.Pid(), c.signo), 0);
    }
    const auto status = t.WaitForExitUnread();
    ASSERT_TRUE(status.has_value()) << "the program does not end";
    EXPECT_TRUE(status->exited);
    // The terminal reads again.
    if (c.stopped) t.StopOutput(false);
    t.Settle();
    EXPECT_EQ(faults::NotRestored(t, m.Screen()), "") << m.Screen().Dump();
  }
}

// Ctrl-Z under a shell with job control while the terminal takes nothing:
// the program stops at once, and once the terminal reads again the shell
// writes its prompt on the normal screen, the cursor shown, in the
// terminal's own colours; fg brings the whole screen back. Ctrl-Z typed
// has the kernel drop the terminal's queue itself (no NOFLSH), SIGTSTP
// sent (kill -TSTP) does not.
TEST(StalledTerminalTest, CtrlZOnAStalledTerminalHandsItBackToTheShellWhole) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl-Z typed" : "SIGTSTP sent");
    e2e::ShellMonitor s;
    s.StartMonitor();
    auto& t = s.Terminal();
    faults::Mirror mirror(t, t.Rows(), t.Columns());
    const pid_t monitor = s.MonitorPid();
    ASSERT_GT(monitor, 0);
    ASSERT_NO_FATAL_FAILURE(
        OverfillTerminalQueue(t, monitor, s.Serial(), [&] { return s.LogFile(); }));
    const std::size_t before = t.Transcript().size();
    if (typed) {
      t.SendKeys("\x1a");
    } else {
      ASSERT_EQ(::kill(monitor, SIGTSTP), 0);
    }
    // Stopped without the terminal reading a byte.
    const auto deadline = Clock::now() + e2e::DefaultTimeout();
    while (e2e::ProcessState(monitor) != 'T' && Clock::now() < deadline) ::poll(nullptr, 0, 10);
    ASSERT_EQ(e2e::ProcessState(monitor), 'T') << "the program did not stop";
    // The terminal reads again.
    ASSERT_TRUE(s.WaitForPrompt(before)) << t.ScreenDump();
    mirror.Sync();
    EXPECT_FALSE(mirror.AltScreen()) << mirror.Dump();
    EXPECT_TRUE(mirror.CursorVisible());
    EXPECT_TRUE(mirror.PlainPen()) << "the shell writes in the program's colours";
    const int promptRow = mirror.Cursor().first;
    EXPECT_EQ(mirror.Text(promptRow, 1, 7), "shell$ ") << mirror.Dump();

    t.SendKeys("fg\r");
    EXPECT_TRUE(t.WaitForText(1, 29, "Global Positioning System")) << t.ScreenDump();
    EXPECT_TRUE(t.WaitForText(22, 42, "Receive data at 4800 8N1 in progress")) << t.ScreenDump();
    const std::size_t beforeEscape = t.Transcript().size();
    t.SendEscape();
    EXPECT_TRUE(s.WaitForPrompt(beforeEscape)) << t.ScreenDump();
    EXPECT_EQ(e2e::ProcessState(monitor), 0) << "the program has ended";
  }
}

// The fixes that came while the terminal did not read are on the screen as
// soon as it reads again, with no key and no further byte to wake the
// program.
TEST(StalledTerminalTest, TheScreenCatchesUpWhenTheTerminalReadsAgain) {
  faults::FaultMonitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  t.Settle();
  t.StopOutput(true);
  ASSERT_NO_FATAL_FAILURE(SendFixesOneAtATime(m, 3));
  // The line is quiet and the program asleep.
  ::poll(nullptr, 0, 200);
  t.StopOutput(false);
  EXPECT_TRUE(t.WaitForText(10, 1, "Data=23/03/94,Ora UTC=00:00:02"))
      << "row 10: " << t.RowText(10);
  EXPECT_TRUE(t.WaitForText(12, 1, "Latitudine=4807.002-N")) << "row 12: " << t.RowText(12);
  t.SendKeys(e2e::kEscape);
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

// Ctrl-Z while the terminal has stopped reading: handing the terminal back
// never waits for it (what it does not take is dropped), so the stop and
// the return go by and reception and the log go on; once the terminal
// reads again the whole screen is there, in the program's modes. (The
// harness runs the program in a session of its own, where the stop itself
// does not happen: an orphaned process group.)
TEST(StalledTerminalTest, CtrlZOnAStalledTerminalHoldsNothingBack) {
  faults::FaultMonitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  t.Settle();
  t.StopOutput(true);
  t.SendKeys("\x1a");  // Ctrl-Z
  ASSERT_NO_FATAL_FAILURE(SendFixesOneAtATime(m, 100));
  t.StopOutput(false);
  EXPECT_TRUE(t.WaitForText(10, 1, "Data=23/03/94,Ora UTC=00:01:39", e2e::Millis(5000)))
      << "row 10: " << t.RowText(10);
  EXPECT_TRUE(t.WaitForText(1, 29, "Global Positioning System")) << t.ScreenDump();
  EXPECT_EQ(t.TerminalModes().c_lflag & (ICANON | ECHO), 0u) << "the program's modes again";
  EXPECT_EQ(t.TerminalModes().c_iflag & IXON, 0u);
  t.SendKeys(e2e::kEscape);
  const auto status = t.WaitForExit(e2e::Millis(3000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(t.TerminalModes().c_lflag, t.InitialModes().c_lflag);
}

}  // namespace
