// The end-to-end harness itself, driven by small shell programs whose screen
// output is known exactly, and by the monitor where its waits see that the
// program is idle.
#include "harness.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "monitor.h"
#include "support/test_support.h"

namespace {

using e2e::Millis;
using e2e::TerminalSession;

TerminalSession::Options Shell(const testing_support::TempDir& dir, const std::string& script) {
  TerminalSession::Options o;
  o.argv = {"/bin/sh", "-c", script};
  o.workDir = dir.path();
  return o;
}

TEST(HarnessTest, ReadsTextAtItsPlaceAndTheExitCode) {
  testing_support::TempDir dir;
  // Cursor addressing, a UTF-8 glyph, then a line typed by the test.
  TerminalSession t(Shell(dir,
                          "printf '\\033[2J\\033[3;5Hhello\\033[10;80H\\342\\227\\231'; "
                          "read answer; printf '\\033[12;1Hgot %s' \"$answer\"; exit 3"));
  ASSERT_TRUE(t.WaitForText(3, 5, "hello")) << t.ScreenDump();
  ASSERT_TRUE(t.WaitForText(10, 80, "◙")) << t.ScreenDump();
  EXPECT_EQ(t.CodePointAt(10, 80), U'\u25D9');
  EXPECT_EQ(t.Text(3, 4, 7), " hello ");
  EXPECT_EQ(t.CodePointAt(1, 1), U' ');
  t.SendKeys("F2 ok\r");
  ASSERT_TRUE(t.WaitForText(12, 1, "got F2 ok")) << t.ScreenDump();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  EXPECT_NE(t.Transcript().find("hello"), std::string::npos);
}

TEST(HarnessTest, WaitingForTextThatNeverComesEndsInTime) {
  testing_support::TempDir dir;
  TerminalSession t(Shell(dir, "printf here; read x"));
  ASSERT_TRUE(t.WaitForText(1, 1, "here"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitForText(1, 1, "there", Millis(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(t.Running());
}

// A wait whose answer is known ends then, long before its time-out: here a
// program that has ended.
TEST(HarnessTest, AWaitEndsWhenTheProgramHasEnded) {
  testing_support::TempDir dir;
  TerminalSession t(Shell(dir, "printf here"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitForText(1, 1, "there", Millis(120000))) << t.ScreenDump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
      << "the wait went on after the program ended";
  EXPECT_EQ(t.Text(1, 1, 4), "here");
  // Its terminal closed with its end; it may not have been reaped yet.
  EXPECT_TRUE(t.WaitForExit().has_value());
}

// And here the monitor, idle: it waits for input, so what it has not shown
// it will not show, and it will not end by itself. What a key or a byte
// brings still comes.
TEST(HarnessTest, AWaitEndsWhenTheProgramIsIdle) {
  if (!std::filesystem::exists(e2e::MonitorBinary())) GTEST_SKIP() << "nmeawatch is not built";
  e2e::Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  const Millis longWait(120000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitForText(1, 1, "never shown", longWait));
  EXPECT_FALSE(t.WaitForExit(longWait).has_value()) << "ended: " << e2e::AfterRestore(t);
  EXPECT_FALSE(m.WaitForLog("GPRMC;", longWait).has_value()) << "a log with nothing received";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
      << "the waits went on while the program was idle";
  EXPECT_TRUE(t.ProgramIdle());
  ASSERT_TRUE(t.WriteSerial(m.Serial(), "x"));
  EXPECT_TRUE(t.WaitForText(21, 59, "x", longWait)) << t.ScreenDump();
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

// A thread that waits on another with no time limit does not keep a program
// from being idle (qemu-user runs a program with a thread of its own that
// waits so); one with a time limit does, since it wakes by itself.
TEST(HarnessTest, AThreadThatWaitsForAnotherWithNoTimeLimitIsIdle) {
  struct Case {
    const char* mode;
    bool idle;
    const char* legend;
  } cases[] = {
      {"untimed", true, "a condition wait with no time limit"},
      {"timed", false, "a condition wait of an hour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    testing_support::TempDir dir;
    TerminalSession::Options o;
    o.argv = {NMEAWATCH_THREADS_HELPER, c.mode};
    o.workDir = dir.path();
    TerminalSession t(o);
    ASSERT_TRUE(t.WaitForText(1, 1, "ready")) << t.ScreenDump();
    EXPECT_EQ(t.WaitForIdle(Millis(3000)), c.idle);
    t.SendKeys("\r");  // the terminal's line is complete: poll() returns
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

TEST(HarnessTest, GivesEachProgramItsSizeFolderAndCleanEnvironment) {
  testing_support::TempDir dir;
  TerminalSession::Options o =
      Shell(dir,
            "printf '%s|%s|%s|%s|' \"$TERM\" \"$LANG\" \"$HOME\" \"$(pwd)\"; "
            "printf '\\033[2;1H%s|%s' \"$(stty size)\" \"${EXTRA:-unset}${USER:-}\"");
  o.rows = 24;
  o.columns = 100;
  TerminalSession t(o);
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value());
  const std::string home = dir.path().string();
  const std::string want = "xterm-256color|C.UTF-8|" + home + "|" + home + "|";
  EXPECT_EQ(t.Text(1, 1, static_cast<int>(want.size())), want) << t.ScreenDump();
  EXPECT_EQ(t.Text(2, 1, 13), "24 100|unset ") << t.ScreenDump();
  EXPECT_EQ(t.Rows(), 24);
  EXPECT_EQ(t.Columns(), 100);
}

TEST(HarnessTest, ResizesTheTerminal) {
  testing_support::TempDir dir;
  TerminalSession t(
      Shell(dir, "printf '%s|' \"$(stty size)\"; read x; printf '%s|' \"$(stty size)\"; read x"));
  ASSERT_TRUE(t.WaitForText(1, 1, "25 80|")) << t.ScreenDump();
  t.Resize(30, 100);
  EXPECT_EQ(t.Rows(), 30);
  EXPECT_EQ(t.Columns(), 100);
  t.SendKeys("\r");
  ASSERT_TRUE(t.WaitForText(2, 1, "30 100|")) << t.ScreenDump();
  EXPECT_EQ(t.CodePointAt(30, 100), U' ');
}

TEST(HarnessTest, ReportsADeathBySignal) {
  testing_support::TempDir dir;
  TerminalSession t(Shell(dir, "kill -TERM $$"));
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->code, SIGTERM);
}

TEST(HarnessTest, ReadsColours) {
  testing_support::TempDir dir;
  // A bright-blue full block, a bright-red background, a plain cell.
  TerminalSession t(
      Shell(dir, "printf '\\033[94m\\342\\226\\210\\033[0m\\033[101m \\033[0mx'; read x"));
  ASSERT_TRUE(t.WaitForText(1, 3, "x")) << t.ScreenDump();
  const e2e::Rgb blue = t.Foreground(1, 1);
  EXPECT_GT(blue.b, 200);
  EXPECT_LT(blue.r, 150);
  const e2e::Rgb red = t.Background(1, 2);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.b, 150);
  EXPECT_FALSE(t.DefaultBackground(1, 2));
  EXPECT_TRUE(t.DefaultBackground(1, 3));
}

TEST(HarnessTest, AnswersTerminalQueries) {
  testing_support::TempDir dir;
  // The cursor-position report comes back as ESC [ 2 ; 7 R.
  TerminalSession t(Shell(dir,
                          "stty raw -echo; printf '\\033[2;7H\\033[6n'; "
                          "r=$(dd bs=1 count=6 2>/dev/null); "
                          "printf '\\033[5;1H[%s]' \"$(printf %s \"$r\" | tr -d '\\033')\""));
  ASSERT_TRUE(t.WaitForExit().has_value());
  EXPECT_EQ(t.Text(5, 1, 8), "[[2;7R] ") << t.ScreenDump();
}

TEST(HarnessTest, ReportsTheTerminalModesTheProgramLeaves) {
  testing_support::TempDir dir;
  TerminalSession t(Shell(dir, "stty raw -echo"));
  ASSERT_TRUE(t.WaitForExit().has_value());
  EXPECT_NE(t.InitialModes().c_lflag & ICANON, 0u);
  EXPECT_NE(t.InitialModes().c_lflag & ECHO, 0u);
  EXPECT_EQ(t.TerminalModes().c_lflag & (ICANON | ECHO), 0u);
}

TEST(HarnessTest, SerialLineCarriesBytesAndHangsUp) {
  testing_support::TempDir dir;
  e2e::SerialPty serial;
  TerminalSession t(Shell(
      dir, "printf 'ready'; cat < " + serial.SlavePath() + "; printf '\\033[3;1Hline closed'"));
  ASSERT_TRUE(t.WaitForText(1, 1, "ready"));
  // Bytes written before cat opens the line wait there for it.
  ASSERT_TRUE(t.WriteSerial(serial, "$GPRMC,1*00"));
  ASSERT_TRUE(t.WaitForText(1, 6, "$GPRMC,1*00")) << t.ScreenDump();
  serial.Close();
  ASSERT_TRUE(t.WaitForText(3, 1, "line closed")) << t.ScreenDump();
  ASSERT_TRUE(t.WaitForExit().has_value());
}

}  // namespace
