// The real program on terminals of other sizes and without a UTF-8 locale.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "monitor.h"

namespace {

using e2e::Monitor;
using e2e::MonitorModel;

// Starts the program on a terminal of the given size and answers the prompt
// with the serial line.
void StartSized(Monitor& m, int rows, int columns, std::vector<std::string> env = {}) {
  m.Start(rows, columns, std::move(env));
  m.Answer(m.Serial().SlavePath());
}

std::string Blank(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

TEST(TerminalSizeTest, ALargerTerminalShowsTheScreenUnchangedAtTheTopLeft) {
  Monitor m;
  StartSized(m, 30, 100);
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com/dev/pt")) << t.ScreenDump();
  const MonitorModel model(m.Serial().SlavePath());
  EXPECT_EQ(e2e::WaitForRows(t, model, 1, 25), "") << t.ScreenDump();
  for (int row = 1; row <= 30; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(t.Text(row, 81, 20), Blank(20));
    if (row > 25) {
      EXPECT_EQ(t.Text(row, 1, 100), Blank(100));
    }
  }
}

TEST(TerminalSizeTest, EightyByTwentyFourShowsEverythingTheProgramWrites) {
  Monitor m;
  StartSized(m, 24, 80);
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com/dev/pt")) << t.ScreenDump();
  const MonitorModel model(m.Serial().SlavePath());
  EXPECT_EQ(e2e::WaitForRows(t, model, 1, 24), "") << t.ScreenDump();
}

TEST(TerminalSizeTest, ASmallTerminalSaysWhatItNeedsAndAResizeRedrawsEverything) {
  Monitor m;
  StartSized(m, 20, 60);
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitUntil([&] { return t.RowText(20).find("80x23") != std::string::npos; }))
      << "the last row names the size needed\n"
      << t.ScreenDump();
  EXPECT_EQ(t.Text(1, 29, 26), "Global Positioning System ") << "what fits is shown";
  // The port opens unseen here (the waiting line is below the last row), and
  // input that arrives before the open is dropped: the fix is sent until it
  // shows. The same fix again leaves the same screen.
  MonitorModel model(m.Serial().SlavePath());
  const std::string fix =
      testing_support::Sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
  model.Receive(fix);
  bool shown = false;
  for (int attempt = 0; attempt < 20 && !shown; ++attempt) {
    ASSERT_TRUE(t.WriteSerial(m.Serial(), fix));
    shown = t.WaitForText(17, 1, "Direzione variazione magnetica=E", e2e::Millis(500));
  }
  ASSERT_TRUE(shown) << t.ScreenDump();

  t.Resize(25, 80);
  ASSERT_TRUE(t.WaitUntil([&] { return e2e::CompareRows(t, model, 1, 25).empty(); }))
      << e2e::CompareRows(t, model, 1, 25) << t.ScreenDump();
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

TEST(TerminalSizeTest, WithoutAUtf8LocaleEveryCellIsAscii) {
  Monitor m;
  StartSized(m, 25, 80, {"LANG=C"});
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com/dev/pt")) << t.ScreenDump();
  const std::string bytes =
      testing_support::Sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E") +
      "\x85\x1b\x01";
  ASSERT_TRUE(t.WriteSerial(m.Serial(), bytes));
  ASSERT_TRUE(t.WaitForText(12, 1, "Latitudine=3751.65-S")) << t.ScreenDump();
  t.Settle();
  EXPECT_EQ(t.Text(1, 29, 26), "Global Positioning System ");
  EXPECT_EQ(t.Text(23, 20, 36), "ESC per uscire-F1 salvataggio ON/OFF");
  int logo = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const char32_t c = t.CodePointAt(row, column);
      EXPECT_LT(c, 0x80u) << "row " << row << ", column " << column;
      logo += e2e::InLogoBox(row, column) && c != U' ';
    }
  }
  EXPECT_GE(logo, 30) << "the logo is drawn in ASCII\n" << t.ScreenDump();
}

}  // namespace
