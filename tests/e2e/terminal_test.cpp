// The real program on terminals of other sizes and without a UTF-8 locale.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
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

// Whether process `pid` has `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link;
    if (std::filesystem::read_symlink(fd.path(), link) == path) return true;
  }
  return false;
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
  // The port opens unseen here (the waiting line is below the last row).
  // Input that arrives before the open is dropped, and a fix handled before
  // the waiting line is drawn has its progress line overwritten by it: the
  // fix goes once the program holds the port and waits for input, which it
  // does only after drawing the waiting line.
  MonitorModel model(m.Serial().SlavePath());
  ASSERT_TRUE(t.WaitUntil([&] {
    return HasOpen(t.Pid(), m.Serial().SlavePath()) && t.ProgramIdle();
  })) << "the port is not open, or start-up did not end";
  const std::string fix =
      testing_support::Sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
  model.Receive(fix);
  ASSERT_TRUE(t.WriteSerial(m.Serial(), fix));
  ASSERT_TRUE(t.WaitForText(17, 1, "Direzione variazione magnetica=E")) << t.ScreenDump();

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
