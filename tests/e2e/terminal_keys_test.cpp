// The real program's keys and terminals: Escape followed at once by another
// key, terminfo entries that lack clear or sgr0, the Linux console's font,
// and the command line.
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "harness.h"
#include "monitor.h"

namespace {

using e2e::Monitor;
using e2e::MonitorModel;
using e2e::Rgb;

// --- Escape and the key after it -------------------------------------------------

// Escape followed by Enter or a second Escape before the escape time is
// over, in one read or in two: Escape ends the program, at the prompt as on
// the screen.
TEST(EscapeThenAKeyTest, EscapeEndsTheProgramWhateverFollowsIt) {
  struct Case {
    bool atPrompt;
    std::vector<std::string> writes;  // sent back to back
    const char* legend;
  };
  const Case cases[] = {
      {true, {"\x1b\r"}, "Escape and Enter in one read, at the prompt"},
      {true, {"\x1b\x1b"}, "Escape twice in one read, at the prompt"},
      {false, {"\x1b\r"}, "Escape and Enter in one read"},
      {false, {"\x1b", "\r"}, "Escape, then Enter right after it"},
      {false, {"\x1b", "\x1b"}, "Escape, then Escape right after it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Monitor m;
    if (c.atPrompt) {
      m.Start();
    } else {
      m.StartOnSerial();
    }
    auto& t = m.Terminal();
    t.Settle();
    for (const std::string& w : c.writes) t.SendKeys(w);
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "still running\n" << t.ScreenDump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(e2e::ModesNotRestored(t), "");
  }
}

// Escape at once before a whole key sequence is that key with Alt (rxvt and
// PuTTY send Alt-F1 so): it does nothing, as the other modified keys, and
// never ends a logging session. Alt-F1 leaves saving on, Alt-F2 shows no
// test line.
TEST(EscapeThenAKeyTest, AltWithAFunctionKeyDoesNothing) {
  struct Case {
    const char* keys;
    const char* legend;
  };
  const Case cases[] = {
      {"\x1b\x1b[11~\x1b\x1b[12~", "rxvt and PuTTY, VT220 style"},
      {"\x1b\x1bOP\x1b\x1bOQ", "PuTTY, SS3 style"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Monitor m;
    m.StartOnSerial();
    auto& t = m.Terminal();
    t.Settle();
    t.SendKeys(c.keys);
    ASSERT_TRUE(t.WaitForIdle()) << "the program ended\n" << t.ScreenDump();
    MonitorModel model(m.Serial().SlavePath());
    const std::string fix =
        testing_support::Sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
    model.Receive(fix);
    ASSERT_TRUE(t.WriteSerial(m.Serial(), fix));
    EXPECT_TRUE(m.WaitForLog(model.Log()) == model.Log()) << "saving is still on";
    EXPECT_EQ(e2e::WaitForRows(t, model, 9, 9), "") << "no test line on row 9";
    EXPECT_EQ(e2e::EndWithEscape(t), "");
  }
}

// An F-key whose bytes arrive split, as over a slow link (ESC, then O Q
// 80 ms later), is still the F-key with the escape time curses programs
// honour, ESCDELAY, unset: F2's test line shows and the program runs on.
TEST(EscapeThenAKeyTest, AFunctionKeySplitOnASlowLinkStaysTheKey) {
  using Clock = std::chrono::steady_clock;
  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  t.Settle();
  // The second half must follow within the escape time; a machine too
  // busy to send it in 150 ms tries again.
  bool timely = false;
  for (int attempt = 0; attempt < 5 && !timely && t.Running(); ++attempt) {
    const auto start = Clock::now();
    t.SendKeys("\x1b");
    ::poll(nullptr, 0, 80);
    t.SendKeys("OQ");
    timely = Clock::now() - start < e2e::Millis(150);
  }
  ASSERT_TRUE(timely) << "could not send the halves 80 ms apart";
  EXPECT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 1")) << t.ScreenDump();
  EXPECT_TRUE(t.Running()) << "taken for Escape";
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

// With ESCDELAY set, a split key waits that long: with 1000 ms, a split of
// 400 ms, twice the default time, is still the key.
TEST(EscapeThenAKeyTest, EscdelaySetsTheEscapeTime) {
  using Clock = std::chrono::steady_clock;
  Monitor m;
  m.Start(e2e::kScreenRows, e2e::kScreenColumns, {"ESCDELAY=1000"});
  m.Answer(m.Serial().SlavePath());
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(22, 42, e2e::kWaitingLine)) << t.ScreenDump();
  bool timely = false;
  for (int attempt = 0; attempt < 5 && !timely && t.Running(); ++attempt) {
    const auto start = Clock::now();
    t.SendKeys("\x1b");
    ::poll(nullptr, 0, 400);
    t.SendKeys("OQ");
    timely = Clock::now() - start < e2e::Millis(800);
  }
  ASSERT_TRUE(timely) << "could not send the halves 400 ms apart";
  EXPECT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 1")) << t.ScreenDump();
  EXPECT_TRUE(t.Running()) << "taken for Escape";
  EXPECT_EQ(e2e::EndWithEscape(t, e2e::DefaultTimeout()), "");
}

// A function key right before Escape, in one read, stays a function key.
TEST(EscapeThenAKeyTest, AFunctionKeyBeforeEscapeInOneReadStaysAFunctionKey) {
  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  t.Settle();
  t.SendKeys("\x1bOQ\x1b\x1b");
  EXPECT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 1 ")) << t.ScreenDump();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << t.ScreenDump();
  EXPECT_EQ(status->code, 0);
}

// --- Terminfo entries that lack a capability ------------------------------------

// A private terminfo folder with entries made by tic from xterm-256color.
class TerminfoEntries {
 public:
  TerminfoEntries() {
    const std::filesystem::path source = dir_.path() / "entries.src";
    std::ofstream(source) << "nw-noclear|xterm-256color without clear,\n"
                             "\tclear@, use=xterm-256color,\n"
                             "nw-noerase|xterm-256color without clear, ed and el,\n"
                             "\tclear@, ed@, el@, use=xterm-256color,\n"
                             "nw-nosgr0|xterm-256color without sgr0,\n"
                             "\tsgr0@, sgr@, use=xterm-256color,\n"
                             "linux-nw|a variant of the Linux console,\n"
                             "\tuse=linux,\n"
                             "nw-hardcopy|a printing terminal,\n"
                             "\thc, cols#132, bel=^G, cr=\\r, ind=\\n,\n"
                             "nw-generic|a kind of line rather than a terminal,\n"
                             "\tgn, cols#80, bel=^G, cr=\\r, ind=\\n,\n"
                             "nw-noalt|xterm-256color without the alternate screen,\n"
                             "\tsmcup@, rmcup@, use=xterm-256color,\n";
    const std::string command = "tic -x -o '" + Folder() + "' '" + source.string() + "' 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  bool Made() const { return ok_; }
  std::string Folder() const { return (dir_.path() / "terminfo").string(); }
  std::vector<std::string> Env(const std::string& term) const {
    return {"TERMINFO=" + Folder(), "TERM=" + term};
  }

 private:
  testing_support::TempDir dir_;
  bool ok_ = false;
};

// A hardcopy or a generic entry is refused before anything is drawn, with
// what the entry is and what the monitor needs.
TEST(TerminfoEntryTest, HardcopyAndGenericEntriesAreRefusedSayingWhatTheyAre) {
  TerminfoEntries entries;
  if (!entries.Made()) GTEST_SKIP() << "tic could not make the terminfo entries";
  struct Case {
    const char* term;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"nw-hardcopy", {"\"nw-hardcopy\"", "hardcopy", "(its terminfo entry says hc", "cursor"}},
      {"nw-generic", {"\"nw-generic\"", "generic", "(its terminfo entry says gn", "cursor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    Monitor m;
    m.StartSession({}, 25, 80, entries.Env(c.term));
    auto& t = m.Terminal();
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << t.ScreenDump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    const std::string& out = t.Transcript();
    EXPECT_NE(out.find("nmeawatch: cannot start the terminal: "), std::string::npos) << out;
    for (const std::string& s : c.says)
      EXPECT_NE(out.find(s), std::string::npos) << s << ": " << out;
    EXPECT_NE(out.find("xterm-256color"), std::string::npos) << "what would do: " << out;
    EXPECT_EQ(out.find("no terminfo entry"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "nothing drawn: " << out;
    EXPECT_EQ(e2e::ModesNotRestored(t), "");
  }
}

// Without clear, a redraw blanks the screen with explicit moves (ed, el, or
// blanks), and the title row is where it belongs after a resize.
TEST(TerminfoEntryTest, WithoutClearAResizeRedrawsTheWholeScreen) {
  TerminfoEntries entries;
  if (!entries.Made()) GTEST_SKIP() << "tic could not make the terminfo entries";
  for (const char* term : {"nw-noclear", "nw-noerase"}) {
    SCOPED_TRACE(term);
    Monitor m;
    m.Start(25, 80, entries.Env(term));
    m.Answer(m.Serial().SlavePath());
    auto& t = m.Terminal();
    ASSERT_TRUE(t.WaitForText(22, 42, e2e::kWaitingLine)) << t.ScreenDump();
    const MonitorModel model(m.Serial().SlavePath());
    t.Resize(20, 60);
    ASSERT_TRUE(t.WaitUntil([&] { return t.RowText(20).find("80x23") != std::string::npos; }))
        << t.ScreenDump();
    t.Resize(25, 80);
    EXPECT_TRUE(t.WaitUntil([&] { return e2e::CompareRows(t, model, 1, 25).empty(); }))
        << e2e::CompareRows(t, model, 1, 25) << t.ScreenDump();
    EXPECT_EQ(e2e::EndWithEscape(t), "");
  }
}

// Without sgr0 nothing could turn reverse video off: the size notice is
// drawn without it, and the screen is never left in reverse video.
TEST(TerminfoEntryTest, WithoutSgr0TheSizeNoticeLeavesNoReverseVideo) {
  TerminfoEntries entries;
  if (!entries.Made()) GTEST_SKIP() << "tic could not make the terminfo entries";
  Monitor m;
  m.Start(25, 80, entries.Env("nw-nosgr0"));
  m.Answer(m.Serial().SlavePath());
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(22, 42, e2e::kWaitingLine)) << t.ScreenDump();
  t.Resize(20, 60);
  ASSERT_TRUE(t.WaitUntil([&] { return t.RowText(20).find("80x23") != std::string::npos; }))
      << t.ScreenDump();
  t.Resize(25, 80);
  const MonitorModel model(m.Serial().SlavePath());
  ASSERT_TRUE(t.WaitUntil([&] { return e2e::CompareRows(t, model, 1, 25).empty(); }))
      << e2e::CompareRows(t, model, 1, 25) << t.ScreenDump();
  t.Settle();
  const Rgb black{0, 0, 0};
  int text = 0;
  for (int row = 1; row <= 23; ++row)
    for (int column = 1; column <= 80; ++column) {
      if (e2e::InLogoBox(row, column) || t.CodePointAt(row, column) == U' ') continue;
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
      const Rgb bg = t.Background(row, column), fg = t.Foreground(row, column);
      ++text;
      EXPECT_TRUE(bg.r == black.r && bg.g == black.g && bg.b == black.b)
          << "background " << bg.r << "," << bg.g << "," << bg.b;
      EXPECT_FALSE(fg.r == black.r && fg.g == black.g && fg.b == black.b) << "black text";
    }
  EXPECT_GE(text, 100);
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

// --- The Linux console ---------------------------------------------------------

bool IsBraille(char32_t c) {
  return c >= U'\u2800' && c <= U'\u28FF';
}

// Its font has no braille: the logo is drawn with block elements alone.
TEST(LinuxConsoleTest, TheLogoIsDrawnWithBlockElementsAlone) {
  TerminfoEntries entries;
  if (!entries.Made()) GTEST_SKIP() << "tic could not make the terminfo entries";
  struct Case {
    const char* term;
    bool braille;
  };
  for (const Case& c :
       {Case{"linux", false}, Case{"linux-nw", false}, Case{"xterm-256color", true}}) {
    SCOPED_TRACE(c.term);
    Monitor m;
    m.Start(25, 80, entries.Env(c.term));
    auto& t = m.Terminal();
    t.Settle();
    int braille = 0, blocks = 0;
    for (int row = 3; row <= 11; ++row)
      for (int column = 31; column <= 50; ++column) {
        const char32_t g = t.CodePointAt(row, column);
        braille += IsBraille(g);
        blocks += g >= U'\u2580' && g <= U'\u259F';
      }
    if (c.braille) {
      EXPECT_GT(braille, 0) << t.ScreenDump();
    } else {
      EXPECT_EQ(braille, 0) << t.ScreenDump();
      EXPECT_GE(blocks, 50) << "every lit cell drawn\n" << t.ScreenDump();
    }
    EXPECT_EQ(e2e::EndWithEscape(t), "");
  }
}

// --- Ctrl-Z in a shell with job control ------------------------------------------

// Under an interactive bash, Ctrl-Z stops the program for real: the
// terminal is handed back as it was (the normal screen, for the shell),
// and fg brings the program back with its modes and the whole screen,
// fixes received meanwhile included.
TEST(JobControlTest, CtrlZStopsTheProgramAndFgBringsItBackWhole) {
  testing_support::TempDir dir;
  e2e::SerialPty serial;
  e2e::TerminalSession::Options o;
  o.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  o.workDir = dir.path();
  o.extraEnv = {"PS1=shell$ "};
  e2e::TerminalSession t(o);
  ASSERT_TRUE(t.WaitUntil([&] { return t.Transcript().find("shell$ ") != std::string::npos; }))
      << t.ScreenDump();
  t.SendKeys(testing_support::ShellCommand(e2e::MonitorCommand()) + "\r");
  ASSERT_TRUE(t.WaitForText(15, 30, e2e::kPortPrompt)) << t.ScreenDump();
  t.SendKeys(serial.SlavePath() + "\r");
  ASSERT_TRUE(t.WaitForText(22, 42, e2e::kWaitingLine)) << t.ScreenDump();
  const termios running = t.TerminalModes();

  const std::size_t before = t.Transcript().size();
  t.SendKeys("\x1a");
  ASSERT_TRUE(t.WaitUntil([&] { return t.ScreenDump().find("Stopped") != std::string::npos; }))
      << t.ScreenDump();
  EXPECT_NE(t.Transcript().find("\x1b[?1049l", before), std::string::npos)
      << "back on the normal screen before the stop";
  // A fix while it is stopped waits on the line.
  const std::string fix =
      testing_support::Sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
  ASSERT_TRUE(t.WriteSerial(serial, fix));

  t.SendKeys("fg\r");
  MonitorModel model(serial.SlavePath());
  model.Receive(fix);
  EXPECT_TRUE(t.WaitUntil([&] { return e2e::CompareRows(t, model, 1, 23).empty(); }))
      << e2e::CompareRows(t, model, 1, 23) << t.ScreenDump();
  const termios back = t.TerminalModes();
  EXPECT_EQ(back.c_lflag, running.c_lflag);
  EXPECT_EQ(back.c_iflag, running.c_iflag);

  t.SendEscape();
  ASSERT_TRUE(t.WaitUntil([&] {
    const std::string& out = t.Transcript();
    return out.rfind("shell$ ") > out.rfind("\x1b[?1049l");
  })) << t.ScreenDump();
  t.SendKeys("exit\r");
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

// Waits until the process is stopped ('T') or, with stopped false, runs.
bool WaitForState(e2e::TerminalSession& t, pid_t pid, bool stopped) {
  return t.WaitUntil([&] { return (e2e::ProcessState(pid) == 'T') == stopped; });
}

int Records(const std::string& log) {
  int count = 0;
  for (std::size_t at = log.find("GPRMC;"); at != std::string::npos;
       at = log.find("GPRMC;", at + 1))
    ++count;
  return count;
}

// bg after Ctrl-Z: the program goes on receiving and logging in the
// background without touching the terminal (nothing drawn, no mode
// changed, no key read: the shell's command runs and its keys are its
// own), and fg takes the terminal back with the whole screen, the fixes
// received meanwhile included. Ctrl-Z then stops it again (the handler is
// put back after each stop), and fg brings it back again.
TEST(JobControlTest, BgGoesOnLoggingWithoutTheTerminalAndFgTakesItBack) {
  e2e::ShellMonitor s;
  s.StartMonitor();
  auto& t = s.Terminal();
  const pid_t monitor = s.MonitorPid();
  ASSERT_GT(monitor, 0);
  const termios running = t.TerminalModes();
  MonitorModel model(s.Serial().SlavePath());

  std::size_t mark = t.Transcript().size();
  t.SendKeys("\x1a");
  ASSERT_TRUE(WaitForState(t, monitor, true)) << "Ctrl-Z did not stop the program";
  ASSERT_TRUE(s.WaitForPrompt(mark)) << t.ScreenDump();
  mark = t.Transcript().size();
  t.SendKeys("bg\r");
  ASSERT_TRUE(s.WaitForPrompt(mark)) << t.ScreenDump();
  const std::size_t background = t.Transcript().size();
  const termios shellModes = t.TerminalModes();

  // Fixes while in the background: each is logged.
  for (int i = 0; i < 3; ++i) {
    const std::string fix = testing_support::Sentence(
        "GPRMC,08183" + std::to_string(i) + ",A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
    model.Receive(fix);
    ASSERT_TRUE(t.WriteSerial(s.Serial(), fix));
    ASSERT_TRUE(t.WaitUntil([&] { return Records(s.LogFile()) == i + 1; }))
        << "not logged in the background; the program is '" << e2e::ProcessState(monitor) << "'\n"
        << t.ScreenDump();
  }
  // The shell's own command meanwhile: its keys are the shell's.
  t.SendKeys("echo in-the-shell\r");
  // Typed, then printed.
  const auto printedAt = [&] {
    const std::string& out = t.Transcript();
    const std::size_t typed = out.find("in-the-shell", background);
    return typed == std::string::npos ? typed : out.find("in-the-shell", typed + 1);
  };
  ASSERT_TRUE(t.WaitUntil([&] { return printedAt() != std::string::npos; })) << t.ScreenDump();
  ASSERT_TRUE(s.WaitForPrompt(printedAt()));
  EXPECT_NE(e2e::ProcessState(monitor), 'T') << "stopped in the background";
  const std::string inBackground = t.Transcript().substr(background);
  EXPECT_EQ(inBackground.find("\x1b[?1049h"), std::string::npos) << "the full screen entered";
  EXPECT_EQ(inBackground.find("\x1b[?25l"), std::string::npos) << "the cursor hidden";
  EXPECT_EQ(inBackground.find("Global Positioning"), std::string::npos) << "a frame drawn";
  EXPECT_EQ(t.TerminalModes().c_lflag, shellModes.c_lflag) << "the modes changed";
  EXPECT_EQ(t.TerminalModes().c_iflag, shellModes.c_iflag);
  EXPECT_EQ(s.LogFile(), model.Log());

  // fg: the whole screen again, the fixes included, in the program's modes.
  t.SendKeys("fg\r");
  EXPECT_TRUE(t.WaitUntil([&] { return e2e::CompareRows(t, model, 1, 23).empty(); }))
      << e2e::CompareRows(t, model, 1, 23) << t.ScreenDump();
  EXPECT_EQ(t.TerminalModes().c_lflag, running.c_lflag);
  EXPECT_EQ(t.TerminalModes().c_iflag, running.c_iflag);

  // Ctrl-Z a second time hands the terminal back and stops it again (its
  // handler is back after the first stop), and fg brings it back again.
  faults::Mirror mirror(t, t.Rows(), t.Columns());
  mark = t.Transcript().size();
  t.SendKeys("\x1a");
  ASSERT_TRUE(WaitForState(t, monitor, true)) << "the second Ctrl-Z did not stop the program";
  ASSERT_TRUE(s.WaitForPrompt(mark)) << t.ScreenDump();
  mirror.Sync();
  EXPECT_FALSE(mirror.AltScreen()) << "the second Ctrl-Z left the full screen to the shell";
  EXPECT_TRUE(mirror.CursorVisible());
  EXPECT_TRUE(mirror.PlainPen());
  EXPECT_EQ(t.TerminalModes().c_lflag, shellModes.c_lflag) << "the shell's modes";
  t.SendKeys("fg\r");
  EXPECT_TRUE(t.WaitUntil([&] { return e2e::CompareRows(t, model, 1, 23).empty(); }))
      << e2e::CompareRows(t, model, 1, 23) << t.ScreenDump();

  mark = t.Transcript().size();
  t.SendEscape();
  ASSERT_TRUE(s.WaitForPrompt(mark)) << t.ScreenDump();
  EXPECT_EQ(e2e::ProcessState(monitor), 0) << "the program has ended";
}

// Where the terminal's cursor ends up: at the port prompt after the answer
// typed so far, shown; and after the program, where the shell writes its
// prompt: on the line the program was started from where the terminal
// keeps the screen it had (xterm's alternate screen), on the last row below
// the screen where it has no alternate screen.
TEST(CursorTest, AtTheAnswerAtThePromptAndBackToTheShellAfter) {
  TerminfoEntries entries;
  if (!entries.Made()) GTEST_SKIP() << "tic could not make the terminfo entries";
  struct Case {
    const char* term;
    int shellRow;  // where the shell's prompt comes back, 1-based
    const char* legend;
  };
  const Case cases[] = {
      {"xterm-256color", 2, "the alternate screen: the shell's own line"},
      {"nw-noalt", 25, "no alternate screen: the last row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    e2e::ShellMonitor s(25, 80, entries.Env(c.term));
    auto& t = s.Terminal();
    t.SendKeys(testing_support::ShellCommand(e2e::MonitorCommand()) + "\r");
    ASSERT_TRUE(t.WaitForText(15, 30, e2e::kPortPrompt)) << t.ScreenDump();
    faults::Mirror mirror(t, t.Rows(), t.Columns());
    t.SendKeys("USB");
    ASSERT_TRUE(t.WaitForText(15, 50, "USB")) << t.ScreenDump();
    t.Settle();
    mirror.Sync();
    EXPECT_EQ(mirror.Cursor(), std::make_pair(15, 53)) << "after the answer typed so far";
    EXPECT_TRUE(mirror.CursorVisible());
    t.SendKeys("\x7f\x7f\x7f" + s.Serial().SlavePath() + "\r");
    ASSERT_TRUE(t.WaitForText(22, 42, e2e::kWaitingLine)) << t.ScreenDump();
    t.Settle();
    mirror.Sync();
    EXPECT_FALSE(mirror.CursorVisible()) << "hidden while the fixes show";

    const std::size_t mark = t.Transcript().size();
    t.SendEscape();
    ASSERT_TRUE(s.WaitForPrompt(mark)) << t.ScreenDump();
    t.Settle();
    mirror.Sync();
    EXPECT_EQ(mirror.Cursor(), std::make_pair(c.shellRow, 8)) << mirror.Dump();
    EXPECT_EQ(mirror.Text(c.shellRow, 1, 7), "shell$ ") << mirror.Dump();
    EXPECT_TRUE(mirror.CursorVisible());
  }
}

// --- The command line ------------------------------------------------------------

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran RunMonitor(const std::vector<std::string>& args) {
  testing_support::TempDir dir;
  std::vector<std::string> words = e2e::MonitorCommand();
  words.insert(words.end(), args.begin(), args.end());
  std::string command = testing_support::ShellCommand(words);
  const std::filesystem::path out = dir.path() / "out", err = dir.path() / "err";
  command += " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
  Ran r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = testing_support::ReadFile(out);
  r.err = testing_support::ReadFile(err);
  return r;
}

TEST(CommandLineTest, HelpAndVersionOnStandardOutputAnythingElseIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* outStart;  // what standard output starts with ("" : empty)
    const char* errStart;
    const char* legend;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: nmeawatch", "", "--help"},
      {{"-h"}, 0, "usage: nmeawatch", "", "-h"},
      {{"--version"}, 0, "nmeawatch " NMEAWATCH_TEST_VERSION "\n", "", "--version"},
      {{"--port=1"}, 2, "", "usage: nmeawatch", "an option it does not have"},
      {{"1"}, 2, "", "usage: nmeawatch", "the port as an argument"},
      {{"--help", "--version"}, 2, "", "usage: nmeawatch", "two options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const Ran r = RunMonitor(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    if (*c.outStart == '\0') {
      EXPECT_EQ(r.out, "");
    }
    if (*c.errStart == '\0') {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A refused command line says, on its last line, which argument was wrong,
// and is refused before the terminal or a port is touched (standard input is
// no terminal here, which the program would otherwise complain of).
TEST(CommandLineTest, ARefusedCommandLineNamesTheArgumentLast) {
  struct Case {
    std::vector<std::string> args;
    const char* lastLine;
  };
  const Case cases[] = {
      {{"foo"},
       "nmeawatch: unexpected argument \"foo\": nmeawatch takes options only, and asks for the "
       "port when it starts\n"},
      {{"--speed", "14400"},
       "nmeawatch: --speed \"14400\" is not a speed this program sets: it takes 1200, 2400, "
       "4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600 or auto\n"},
      {{"--talker=GNSS"},
       "nmeawatch: --talker \"GNSS\" names no talker: give its two letters (GP, GN, GL, GA, GB, "
       "BD, ...) or any\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Ran r = RunMonitor(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: nmeawatch", 0), 0u) << r.err;
    const std::string lastLine = c.lastLine;
    ASSERT_GE(r.err.size(), lastLine.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - lastLine.size()), lastLine) << r.err;
  }
}

}  // namespace
