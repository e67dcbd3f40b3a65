// The real program on a terminal: the start-up screen, the keys, the ways it
// ends, and what it says when the port cannot be used.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "monitor.h"

namespace {

using e2e::Monitor;
using e2e::MonitorModel;

// Light blue and light red as a terminal draws them: a strong blue (or red)
// lifted above the dark variant by some of the other two.
bool LightBlue(const e2e::Rgb& c) {
  return c.b >= 200 && c.r >= 40 && c.r <= 170 && c.g <= 190;
}
bool LightRed(const e2e::Rgb& c) {
  return c.r >= 200 && c.g >= 40 && c.g <= 170 && c.b <= 190;
}

// Whether the cell shows the colour: as its glyph's colour, or as its background.
template <typename Pred>
bool CellShows(const e2e::TerminalSession& t, int row, int column, Pred colour) {
  const bool glyph = t.CodePointAt(row, column) != U' ';
  return (glyph && colour(t.Foreground(row, column))) ||
         (!t.DefaultBackground(row, column) && colour(t.Background(row, column)));
}

TEST(StartUpTest, ScreenCellByCellThenEscapeEndsWithZero) {
  Monitor m;
  m.Start();
  auto& t = m.Terminal();
  // Before the answer: titles, help line and the prompt. One screen update
  // may reach the terminal in pieces, so each text is waited for.
  EXPECT_TRUE(t.WaitForText(1, 29, "Global Positioning System ")) << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(2, 2, "NMEA 0183 V 2.0 by MELDOR")) << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(23, 20, "ESC per uscire-F1 salvataggio ON/OFF")) << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(15, 30, e2e::kPortPrompt)) << t.ScreenDump();
  EXPECT_EQ(t.Text(1, 1, 28), std::string(28, ' '));

  const std::string port = m.Serial().SlavePath();
  m.Answer(port);
  // The waiting line runs past column 80 for a path this long: it is cut there.
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com/dev/pt")) << t.ScreenDump();
  const MonitorModel model(port);
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  // The prompt and the first 5 characters of the answer are erased; the rest
  // of the answer stays behind the 25 blanks.
  EXPECT_EQ(t.Text(15, 30, 25), std::string(25, ' '));
  EXPECT_EQ(t.Text(15, 55, static_cast<int>(port.size()) - 5), port.substr(5));

  // The logo: a light-blue globe, light-red satellites and orbit, nothing
  // coloured outside its box.
  EXPECT_TRUE(CellShows(t, 7, 41, LightBlue)) << "globe centre";
  int blue = 0, red = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool b = CellShows(t, row, column, LightBlue);
      const bool r = CellShows(t, row, column, LightRed);
      if (!e2e::InLogoBox(row, column)) {
        EXPECT_FALSE(b || r) << "colour outside the logo at row " << row << ", column " << column;
        continue;
      }
      blue += b;
      red += r;
    }
  }
  EXPECT_GE(blue, 20) << "the globe spans about 8 columns by 4 rows";
  EXPECT_GE(red, 20) << "the orbit and the satellites";
  for (auto [row, column] : {std::pair{7, 32}, {7, 49}, {3, 41}, {11, 41}}) {
    EXPECT_TRUE(CellShows(t, row, column, LightRed))
        << "satellite at row " << row << ", column " << column;
  }
  EXPECT_FALSE(CellShows(t, 7, 41, LightRed));

  EXPECT_EQ(e2e::EndWithEscape(t), "");
  EXPECT_EQ(e2e::ModesNotRestored(t), "");
}

TEST(StartUpTest, ThePortAnswerCanBeEditedBeforeEnter) {
  Monitor m;
  m.Start();
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(15, 30, e2e::kPortPrompt)) << t.ScreenDump();
  const std::string port = m.Serial().SlavePath();
  // Typos taken back with DEL (what a terminal's erase key sends) and with
  // Backspace, and a whole wrong line wiped with Ctrl-U.
  t.SendKeys("wrong");
  t.SendKeys("\x15");
  t.SendKeys(port + "ZQ");
  t.SendKeys("\x7f");
  t.SendKeys("\x08");
  ASSERT_TRUE(t.WaitForText(15, 50, port.substr(0, 31))) << t.ScreenDump();
  t.SendKeys(e2e::kEnter);
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com" + port.substr(0, 7)))
      << t.ScreenDump();
  EXPECT_EQ(t.Text(15, 55, static_cast<int>(port.size()) - 5), port.substr(5))
      << "the echo of the typos is gone";
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

struct KeysCase {
  const char* legend;
  std::vector<std::string_view> keys;  // before the closing F2
  int saveFlag;                        // the digit the F2 line shows
};

class KeysTest : public testing::TestWithParam<KeysCase> {};

void PrintTo(const KeysCase& c, std::ostream* os) {
  *os << c.legend;
}

TEST_P(KeysTest, F2ShowsTheSaveFlagAndOtherKeysChangeNothing) {
  const KeysCase& c = GetParam();
  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  t.Settle();
  MonitorModel model(m.Serial().SlavePath());
  for (std::string_view key : c.keys) {
    t.SendKeys(key);
    if (key == e2e::kF1) model.PressF1();
    t.Settle(e2e::Millis(80));
  }
  // Nothing so far has written anything.
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  t.SendKeys(e2e::kF2);
  model.PressF2();
  const std::string line = "PROVA PRESSIONE TASTO F2 " + std::to_string(c.saveFlag) + " ";
  ASSERT_TRUE(t.WaitForText(9, 1, line)) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  EXPECT_TRUE(t.Running());
  EXPECT_FALSE(m.LogFile().has_value()) << "no key writes the log";
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysTest,
    testing::Values(KeysCase{"F2 alone", {}, 1}, KeysCase{"F1 then F2", {e2e::kF1}, 0},
                    KeysCase{"F1 twice", {e2e::kF1, e2e::kF1}, 1},
                    KeysCase{"other function keys and letters",
                             {e2e::kF3, e2e::kF4, e2e::kF5, e2e::kF10, "a", "Z", "1", " "},
                             1},
                    KeysCase{"F1 among other keys", {"q", e2e::kF1, e2e::kF3, "x"}, 0},
                    // Sequences that start with Escape but are no Escape key.
                    KeysCase{"Alt with a letter, a focus report, unknown sequences",
                             {"\x1bx", "\x1b[I", "\x1b[O", "\x1b[1;5P", "\x1b[99~", "\x1bOz"},
                             1},
                    KeysCase{"Alt with a letter then F1", {"\x1bq", e2e::kF1}, 0}),
    [](const testing::TestParamInfo<KeysCase>& info) {
      std::string name;
      for (const char* p = info.param.legend; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      return name;
    });

TEST(StartUpTest, AnswersThatNameNoUsablePortEndWithAMessage) {
  struct Case {
    const char* legend;
    std::string answer;
    std::vector<std::string> message;  // pieces the message holds
  };
  const std::string missing = "/dev/ttyS4095-not-here";
  const Case cases[] = {
      {"empty answer", "", {"names no port", "answer a port number"}},
      {"zero", "0", {"names no port", "answer a port number"}},
      {"digits then letters", "12ab", {"names no port"}},
      {"missing device",
       missing,
       {"cannot open serial port " + missing + ": No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Monitor m;
    m.Start();
    auto& t = m.Terminal();
    m.Answer(c.answer);
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << t.ScreenDump();
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
    const std::string after = e2e::AfterRestore(t);
    for (const std::string& piece : c.message)
      EXPECT_NE(after.find(piece), std::string::npos) << piece << "\n--- after restore:\n" << after;
    EXPECT_EQ(e2e::ModesNotRestored(t), "");
  }
}

TEST(StartUpTest, APortHeldByAnotherProgramIsReportedInUse) {
  Monitor m;
  // Another program holds the line with the same lock a monitor takes.
  const int other = ::open(m.Serial().SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  m.Start();
  m.Answer(m.Serial().SlavePath());
  auto& t = m.Terminal();
  const auto status = t.WaitForExit();
  ::close(other);
  ASSERT_TRUE(status.has_value()) << t.ScreenDump();
  EXPECT_NE(status->code, 0);
  const std::string after = e2e::AfterRestore(t);
  EXPECT_NE(after.find(m.Serial().SlavePath() + ": it is in use"), std::string::npos) << after;
}

TEST(StartUpTest, TerminationSignalsEndCleanly) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(sig));
    Monitor m;
    m.StartOnSerial();
    auto& t = m.Terminal();
    t.Settle();
    ASSERT_EQ(::kill(t.Pid(), sig), 0);
    const auto status = t.WaitForExit();
    ASSERT_TRUE(status.has_value()) << t.ScreenDump();
    EXPECT_TRUE(status->exited) << "ended by the signal itself, terminal left as it was";
    EXPECT_EQ(status->code, 128 + sig);
    EXPECT_EQ(e2e::ModesNotRestored(t), "");
  }
}

}  // namespace
