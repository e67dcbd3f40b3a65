// The real program and its terminal: the Escape key in its forms, the
// colours on a light theme and on a terminal without colours, 8-bit locales,
// terminals it refuses, and Ctrl-S.
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "monitor.h"

namespace {

using e2e::Millis;
using e2e::Rgb;
using e2e::TerminalSession;

using e2e::kPortPrompt;
constexpr std::string_view kWaiting = "Wait for receive GPS data on com";

std::string Fix(int i) {
  char body[96];
  std::snprintf(body, sizeof body,
                "GPRMC,0818%02d,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E", i % 60);
  return testing_support::Sentence(body);
}

bool Same(const Rgb& a, const Rgb& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::string Describe(const Rgb& c) {
  char text[48];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", c.r, c.g, c.b);
  return text;
}

// What differs between the terminal's settings now and before the program.
std::string ModesChanged(const TerminalSession& t) {
  const termios now = t.TerminalModes();
  const termios& before = t.InitialModes();
  std::string what;
  if (now.c_iflag != before.c_iflag) what += "c_iflag ";
  if (now.c_oflag != before.c_oflag) what += "c_oflag ";
  if (now.c_lflag != before.c_lflag) what += "c_lflag ";
  if (now.c_cflag != before.c_cflag) what += "c_cflag ";
  return what;
}

// The program on a terminal of its own with a serial line, started with
// the given session options.
struct Session {
  testing_support::TempDir dir;
  e2e::SerialPty serial;
  std::unique_ptr<TerminalSession> t;

  explicit Session(TerminalSession::Options o = {}) {
    if (o.argv.empty()) o.argv = e2e::MonitorCommand();
    o.workDir = dir.path();
    t = std::make_unique<TerminalSession>(std::move(o));
  }
  void ExpectPrompt() {
    ASSERT_TRUE(t->WaitForText(15, 30, kPortPrompt)) << t->ScreenDump();
    t->Settle();
  }
  void AnswerSerial() {
    t->SendKeys(serial.SlavePath());
    t->SendKeys(e2e::kEnter);
    ASSERT_TRUE(t->WaitForText(22, 42, kWaiting)) << t->ScreenDump();
  }
  std::filesystem::path Log() const { return dir.path() / "FILEOUT.TXT"; }
  // How many records FILEOUT.TXT holds (each starts with "GPRMC;").
  int Records() const {
    std::error_code ec;
    if (!std::filesystem::exists(Log(), ec)) return 0;
    const std::string text = testing_support::ReadFile(Log());
    int count = 0;
    for (std::size_t at = text.find("GPRMC;"); at != std::string::npos;
         at = text.find("GPRMC;", at + 1))
      ++count;
    return count;
  }
};

// How many write() calls the process has made (the kernel's count).
long WriteCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long value = 0;
  while (io >> name >> value)
    if (name == "syscw:") return value;
  return -1;
}

// --- The Escape key ------------------------------------------------------------

TEST(EscapeKeyTest, EscapeTwiceInOneWriteEndsTheProgram) {
  Session r;
  r.ExpectPrompt();
  r.AnswerSerial();
  r.t->SendKeys("\x1b\x1b");
  const auto status = r.t->WaitForExit();
  ASSERT_TRUE(status.has_value()) << "Escape twice did not end the program\n" << r.t->ScreenDump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(ModesChanged(*r.t), "");
}

TEST(EscapeKeyTest, EscapeAtThePromptEndsTheProgramWithNothingOpened) {
  struct Case {
    std::string_view keys;
    const char* legend;
  };
  const Case cases[] = {
      {"", "a lone Escape"},
      {"/dev/null\x1b\x1b", "Escape twice after a half-typed answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Session r;
    r.ExpectPrompt();
    if (c.keys.empty()) {
      r.t->SendEscape();
    } else {
      r.t->SendKeys(c.keys);
    }
    const auto status = r.t->WaitForExit();
    ASSERT_TRUE(status.has_value()) << r.t->ScreenDump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(ModesChanged(*r.t), "");
    const std::string& out = r.t->Transcript();
    EXPECT_NE(out.rfind("\x1b[?1049l"), std::string::npos) << "back on the normal screen";
    EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos) << "the cursor shown";
    EXPECT_EQ(out.find("nmeawatch:"), std::string::npos) << "no failure message";
    EXPECT_FALSE(std::filesystem::exists(r.Log())) << "nothing opened";
  }
}

// Keys without a text, a terminal's replies and old mouse reports at the
// prompt, then the answer: the port opens only if the answer is the path
// alone, and none of them ends the program. (Escape then Enter is Escape:
// EscapeThenAKeyTest.)
TEST(EscapeKeyTest, AltKeysRepliesAndReportsAtThePromptTypeNothing) {
  struct Case {
    std::string_view keys;
    const char* legend;
  };
  const Case cases[] = {
      {"\x1bx\x1b[99~", "Alt+x and an unknown function key"},
      {"\x1b\x1b[11~\x1b\x1bOQ", "Alt-F1 and Alt-F2 as rxvt and PuTTY send them"},
      {"\x1b[M !!\x1b[M#!!", "an X10 mouse click, pressed and released"},
      {"\x1b]11;rgb:0000/0000/0000\x07", "an OSC colour reply ended by BEL"},
      {"\x1b]10;rgb:ffff/ffff/ffff\x1b\\", "an OSC colour reply ended by ST"},
      {"\x1bP1$r0m\x1b\\", "a DCS reply"},
      {"\x1b[?1;2c\x1b[12;40R", "CSI replies (device attributes, cursor position)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Session r;
    r.ExpectPrompt();
    r.t->SendKeys(c.keys);
    r.t->SendKeys(r.serial.SlavePath());
    // The answer follows the prompt at column 50, alone.
    EXPECT_TRUE(r.t->WaitForText(15, 50, r.serial.SlavePath() + " ")) << r.t->ScreenDump();
    r.t->SendKeys(e2e::kEnter);
    EXPECT_TRUE(r.t->WaitForText(22, 42, "Wait for receive GPS data on com/dev/pt"))
        << r.t->ScreenDump();
    r.t->SendEscape();
    const auto status = r.t->WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

// --- Colours -----------------------------------------------------------------------

TEST(ColoursTest, OnALightThemeTheScreenIsLightGreyOnBlack) {
  // With 16 colours and with 8 (the bright logo colours then drawn bold).
  for (const char* term : {"TERM=xterm-256color", "TERM=xterm"}) {
    SCOPED_TRACE(term);
    TerminalSession::Options o;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    o.defaultForeground = black;
    o.defaultBackground = white;
    o.extraEnv = {term};
    Session r(o);
    r.ExpectPrompt();
    r.AnswerSerial();
    ASSERT_TRUE(r.t->WriteSerial(r.serial, Fix(1)));
    ASSERT_TRUE(r.t->WaitForText(12, 1, "Latitudine=3751.65-S")) << r.t->ScreenDump();
    // The whole fix, before its cells are looked at.
    e2e::MonitorModel model(r.serial.SlavePath());
    model.Receive(Fix(1));
    ASSERT_EQ(e2e::WaitForRows(*r.t, model), "") << r.t->ScreenDump();
    int text = 0;
    for (int row = 1; row <= 23; ++row) {
      for (int column = 1; column <= 80; ++column) {
        if (r.t->CodePointAt(row, column) == U' ') continue;
        const Rgb fg = r.t->Foreground(row, column), bg = r.t->Background(row, column);
        SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column) + ": " +
                     Describe(fg) + " on " + Describe(bg));
        EXPECT_FALSE(Same(fg, bg)) << "unreadable";
        EXPECT_FALSE(Same(bg, white)) << "the theme's background";
        if (!e2e::InLogoBox(row, column)) {
          ++text;
          EXPECT_FALSE(Same(fg, black)) << "the theme's foreground";
        }
      }
    }
    EXPECT_GT(text, 200) << r.t->ScreenDump();
    // The globe's centre (320, 91) is blue, a satellite (250, 90) red.
    const Rgb globe = r.t->Foreground(7, 41), satellite = r.t->Foreground(7, 32);
    EXPECT_GT(globe.b, globe.r) << Describe(globe);
    EXPECT_GT(satellite.r, satellite.b) << Describe(satellite);
  }
}

TEST(ColoursTest, ATerminalWithoutColoursKeepsItsOwn) {
  TerminalSession::Options o;
  const Rgb black{0, 0, 0}, white{255, 255, 255};
  o.defaultForeground = black;
  o.defaultBackground = white;
  o.extraEnv = {"TERM=vt100"};
  Session r(o);
  r.ExpectPrompt();
  r.AnswerSerial();
  ASSERT_TRUE(r.t->WriteSerial(r.serial, Fix(2)));
  ASSERT_TRUE(r.t->WaitForText(12, 1, "Latitudine=3751.65-S")) << r.t->ScreenDump();
  // The whole fix, before its cells are looked at.
  e2e::MonitorModel model(r.serial.SlavePath());
  model.Receive(Fix(2));
  ASSERT_EQ(e2e::WaitForRows(*r.t, model), "") << r.t->ScreenDump();
  for (int row = 1; row <= 23; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (r.t->CodePointAt(row, column) == U' ') continue;
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
      EXPECT_TRUE(Same(r.t->Foreground(row, column), black));
      EXPECT_TRUE(Same(r.t->Background(row, column), white));
    }
  }
}

// --- 8-bit locales --------------------------------------------------------------

// Builds the Italian locale in `charset` under `dir`; false when localedef
// is missing or fails.
bool MakeLocale(const std::filesystem::path& dir, const std::string& charset, std::string& why) {
  const std::string name = "it_IT." + charset;
  const std::string command =
      "localedef -i it_IT -f " + charset + " '" + (dir / name).string() + "' >/dev/null 2>&1";
  const int rc = std::system(command.c_str());
  if (rc != 0) {
    why = "localedef -i it_IT -f " + charset + " failed (the locales package is needed)";
    return false;
  }
  return true;
}

TEST(LocaleTest, AnEightBitLocaleShowsTheGlyphsItsCharacterSetHas) {
  struct Case {
    std::string charset;
    std::string halfSign;  // how the activity line shows the byte 0xAB (one half)
  };
  const Case cases[] = {
      {"ISO-8859-1", "\u00BD"}, {"ISO-8859-15", "?"},  // the euro set has no one half
  };
  testing_support::TempDir locales;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    std::string why;
    if (!MakeLocale(locales.path(), c.charset, why)) GTEST_SKIP() << why;
    TerminalSession::Options o;
    o.extraEnv = {"LOCPATH=" + locales.path().string(), "LC_ALL=it_IT." + c.charset};
    o.outputCharset = c.charset;
    Session r(o);
    r.ExpectPrompt();
    r.AnswerSerial();
    ASSERT_TRUE(r.t->WriteSerial(r.serial, Fix(3) + "\xAB"));
    ASSERT_TRUE(r.t->WaitForText(14, 1, "Velocit\u00E0=000.0")) << r.t->ScreenDump();
    EXPECT_TRUE(r.t->WaitForText(21, 59, c.halfSign)) << r.t->ScreenDump();
    r.t->Settle();
    EXPECT_EQ(r.t->Transcript().find("\xC3\xA0"), std::string::npos) << "no UTF-8";
  }
}

TEST(LocaleTest, TheCLocaleShowsAscii) {
  TerminalSession::Options o;
  o.extraEnv = {"LC_ALL=C"};
  Session r(o);
  r.ExpectPrompt();
  r.AnswerSerial();
  ASSERT_TRUE(r.t->WriteSerial(r.serial, Fix(4)));
  EXPECT_TRUE(r.t->WaitForText(14, 1, "Velocita=000.0")) << r.t->ScreenDump();
}

// --- Terminals the program refuses ------------------------------------------------

TEST(RefusedTerminalTest, EachSaysWhyEndsWithAFailureAndLeavesTheTerminalAlone) {
  const std::vector<std::string> program = e2e::MonitorCommand();
  // The words of `before`, then the program's command.
  const auto then = [&](std::vector<std::string> before) {
    before.insert(before.end(), program.begin(), program.end());
    return before;
  };
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string message;
    bool advice;  // names terminal types that would do
    const char* legend;
  };
  const Case cases[] = {
      {then({"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"}),
       {},
       "standard input and output must be a terminal",
       false,
       "standard input not a terminal"},
      {then({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"}),
       {},
       "standard input and output must be a terminal",
       false,
       "standard output not a terminal"},
      {then({"/usr/bin/env", "-u", "TERM"}), {}, "TERM is not set", true, "TERM unset"},
      {program, {"TERM=no-such-terminal"}, "\"no-such-terminal\"", true, "no terminfo entry"},
      {program, {"TERM=dumb"}, "cannot move the cursor", true, "TERM=dumb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    TerminalSession::Options o;
    o.argv = c.argv;
    o.extraEnv = c.env;
    Session r(o);
    const auto status = r.t->WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
    const std::string& out = r.t->Transcript();
    EXPECT_NE(out.find("nmeawatch: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.advice) {
      EXPECT_NE(out.find("xterm-256color"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "nothing drawn: " << out;
    EXPECT_EQ(ModesChanged(*r.t), "");
  }
}

// --- Ctrl-S -------------------------------------------------------------------------

TEST(FlowControlTest, CtrlSStopsNeitherReceptionNorTheLog) {
  Session r;
  r.ExpectPrompt();
  r.AnswerSerial();
  r.t->SendKeys("\x13");  // Ctrl-S
  r.t->Settle();
  constexpr int kFixes = 20;
  for (int i = 0; i < kFixes; ++i) ASSERT_TRUE(r.t->WriteSerial(r.serial, Fix(10 + i)));
  EXPECT_TRUE(r.t->WaitUntil([&] { return r.Records() == kFixes; }))
      << r.Records() << " of " << kFixes << " records";
  EXPECT_TRUE(r.t->WaitForText(10, 23, "08:18:29")) << "the screen follows\n" << r.t->ScreenDump();
  EXPECT_EQ(r.t->TerminalModes().c_iflag & IXON, 0u) << "output flow control is off meanwhile";
  // Escape works without a Ctrl-Q first.
  r.t->SendEscape();
  const auto status = r.t->WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(ModesChanged(*r.t), "") << "flow control back as it was";
}

// --- Updates ------------------------------------------------------------------------

TEST(UpdateTest, EachUpdateOfTheScreenIsOneWrite) {
  Session r;
  r.ExpectPrompt();
  r.AnswerSerial();
  // Start-up's last write made, the count starts.
  ASSERT_TRUE(r.t->WaitForIdle()) << r.t->ScreenDump();
  const long before = WriteCalls(r.t->Pid());
  if (before < 0) GTEST_SKIP() << "no write count in /proc/<pid>/io here";
  // Each byte changes the activity line alone, and the next is sent once it
  // shows: one wake-up and one update each.
  constexpr int kBytes = 20;
  for (int i = 0; i < kBytes; ++i) {
    const char byte = i % 2 ? 'a' : 'b';
    ASSERT_TRUE(r.t->WriteSerial(r.serial, std::string_view(&byte, 1)));
    ASSERT_TRUE(r.t->WaitForText(21, 59, std::string_view(&byte, 1))) << r.t->ScreenDump();
  }
  const long writes = WriteCalls(r.t->Pid()) - before;
  EXPECT_GE(writes, kBytes) << "every byte was drawn";
  EXPECT_LE(writes, kBytes + 2) << "writes for " << kBytes << " updates";
}

// --- Ctrl-Z ---------------------------------------------------------------------------

TEST(SuspendTest, BackFromCtrlZTheWholeScreenReturnsAtOnce) {
  Session r;
  r.ExpectPrompt();
  r.AnswerSerial();
  const std::string fix = Fix(5);
  ASSERT_TRUE(r.t->WriteSerial(r.serial, fix));
  ASSERT_TRUE(r.t->WaitForText(12, 1, "Latitudine=3751.65-S")) << r.t->ScreenDump();
  e2e::MonitorModel model(r.serial.SlavePath());
  model.Receive(fix);
  ASSERT_TRUE(r.t->WaitUntil([&] { return e2e::CompareRows(*r.t, model, 1, 25).empty(); }))
      << e2e::CompareRows(*r.t, model, 1, 25);
  const std::size_t before = r.t->Transcript().size();
  // Here the program runs in a session of its own, where the stop itself
  // does not happen (an orphaned process group); all around it does: the
  // terminal handed back, then taken again, and drawn again, with no
  // further key or byte.
  r.t->SendKeys("\x1a");
  EXPECT_TRUE(r.t->WaitUntil([&] {
    const std::string& out = r.t->Transcript();
    const std::size_t left = out.find("\x1b[?1049l", before);
    return left != std::string::npos && out.find("\x1b[?1049h", left) != std::string::npos &&
           e2e::CompareRows(*r.t, model, 1, 25).empty();
  })) << e2e::CompareRows(*r.t, model, 1, 25)
      << r.t->ScreenDump();
  EXPECT_EQ(r.t->TerminalModes().c_iflag & IXON, 0u) << "output flow control stays off";
  r.t->SendEscape();
  const auto status = r.t->WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(ModesChanged(*r.t), "");
}

}  // namespace
