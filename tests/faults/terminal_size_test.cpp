// Terminals of other sizes: resized while fixes arrive, and too small from
// the start. The program never crashes, shows the part of the screen that
// fits (equal to the model's), names the size it needs and how to quit on
// the last row of a terminal that is too small, and draws everything again
// once the size allows.
#include <gtest/gtest.h>

#include <string>

#include "fault_support.h"

namespace {

using faults::FaultMonitor;
using faults::Launch;

// Rows 24 and 25 are never written, so 80x23 shows everything.
constexpr int kNeededRows = 23, kNeededColumns = 80;

bool TooSmall(int rows, int columns) {
  return rows < kNeededRows || columns < kNeededColumns;
}

// The last row of a terminal too small says that Esc ends the program (row
// 23, which says it too, is not shown) and, where at least 23 columns leave
// room, the size needed; narrower than "Esc", as much of "Esc" as fits.
bool NoticeShown(const std::string& row, int columns) {
  if (columns < 3) return row == std::string("Esc").substr(0, static_cast<std::size_t>(columns));
  if (row.find("Esc") == std::string::npos) return false;
  return columns < 23 || row.find("80x23") != std::string::npos;
}

// The terminal shows what the model holds, as far as it fits, and the size
// notice on its last row when it is too small.
void ExpectScreenAtSize(FaultMonitor& m) {
  auto& mirror = m.Screen();
  const int rows = mirror.Rows(), columns = mirror.Columns();
  SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
  if (!TooSmall(rows, columns)) {
    EXPECT_EQ(m.WaitForScreen(1, rows), "") << mirror.Dump();
    return;
  }
  const bool shown = m.Terminal().WaitUntil([&] {
    mirror.Sync();
    return NoticeShown(mirror.Text(rows, 1, columns), columns);
  });
  EXPECT_TRUE(shown) << "the last row names the size needed and Esc\n" << mirror.Dump();
  if (rows > 1) {
    EXPECT_EQ(m.WaitForScreen(1, rows - 1), "") << mirror.Dump();
  }
}

struct Size {
  int rows, columns;
};

TEST(ResizeTest, ResizedWhileFixesArriveItShowsWhatFitsAndRedrawsEverything) {
  // Narrow but taller than the screen (30x60, 43x40): too small, yet with more
  // rows than the model has.
  const Size sizes[] = {{20, 60}, {30, 100}, {24, 80}, {10, 40}, {43, 132}, {25, 79}, {30, 60},
                        {22, 80}, {1, 1},    {3, 12},  {43, 40}, {23, 80},  {25, 80}};
  FaultMonitor m;
  m.StartOnSerial();
  int fix = 0;
  for (const Size& s : sizes) {
    // The terminal changes size in the middle of a burst.
    std::string burst;
    for (int i = 0; i < 40; ++i) burst += faults::FixSentence(fix++);
    const std::size_t half = burst.size() / 2 + 7;  // inside a sentence
    ASSERT_TRUE(m.Send(burst.substr(0, half)));
    m.Screen().Resize(s.rows, s.columns);
    ASSERT_TRUE(m.Send(burst.substr(half)));
    ExpectScreenAtSize(m);
    ASSERT_TRUE(m.Terminal().Running()) << faults::AfterRestore(m.Terminal());
  }
  // Back at 80x25: everything, the activity line included.
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  EXPECT_EQ(m.Model().Logged(), fix);
  EXPECT_TRUE(m.LogFile() == m.Model().Log()) << "FILEOUT.TXT differs from the model's records";

  EXPECT_EQ(faults::EndWithEscape(m), "");
}

TEST(ResizeTest, AStormOfResizesWhileFixesArriveLeavesTheScreenWhole) {
  FaultMonitor m;
  m.StartOnSerial();
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(m.Send(faults::FixSentence(i)));
    m.Screen().Resize(10 + i % 30, 30 + (i * 7) % 110);
  }
  m.Screen().Resize(25, 80);
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  EXPECT_TRUE(m.LogFile() == m.Model().Log()) << "FILEOUT.TXT differs from the model's records";
  EXPECT_TRUE(m.Terminal().Running());
}

TEST(SmallTerminalTest, StartsSmallShowsWhatFitsThenEverythingWhenEnlarged) {
  Launch small;
  small.rows = 20;
  small.columns = 60;
  FaultMonitor m(small);
  m.StartOnSerial();
  ExpectScreenAtSize(m);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(m.Send(faults::FixSentence(100 + i)));
  ExpectScreenAtSize(m);
  EXPECT_EQ(m.Screen().Text(10, 1, 30), "Data=23/03/94,Ora UTC=00:01:44") << "the fix rows fit\n"
                                                                          << m.Screen().Dump();
  // F2 works on a small terminal too.
  m.Terminal().SendKeys(e2e::kF2);
  m.Model().PressF2();
  ExpectScreenAtSize(m);

  m.Screen().Resize(25, 80);
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  EXPECT_TRUE(m.LogFile() == m.Model().Log()) << "FILEOUT.TXT differs from the model's records";

  EXPECT_EQ(faults::EndWithEscape(m), "");
}

// A terminal too small for the prompt's row 15 keeps that row on its last
// row while the prompt is up, shifted so that the answer's end and the
// cursor show; the size notice goes to the row above.
TEST(SmallTerminalTest, ThePromptRowStaysVisible) {
  struct Case {
    int rows, columns;
    const char* legend;
  };
  const Case cases[] = {
      {15, 50, "15 rows: the notice's own row is the prompt's"},
      {12, 50, "12 rows: row 15 lies below"},
      {10, 40, "40 columns: the prompt shifted left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Launch small;
    small.rows = c.rows;
    small.columns = c.columns;
    FaultMonitor m(small);
    m.Start();
    m.Terminal().SendKeys("/dev/nothing");
    const bool shown = m.Terminal().WaitUntil([&] {
      m.Screen().Sync();
      return m.Screen().Text(c.rows, 1, c.columns).find("usi /dev/nothing") != std::string::npos &&
             NoticeShown(m.Screen().Text(c.rows - 1, 1, c.columns), c.columns);
    });
    EXPECT_TRUE(shown) << m.Screen().Dump();
    EXPECT_EQ(faults::EndWithEscape(m), "");
  }
}

TEST(SmallTerminalTest, ResizedAtThePortPromptTheAnswerStillWorks) {
  FaultMonitor m;
  m.Start();
  m.Terminal().SendKeys("/dev/nothing");
  m.Screen().Resize(12, 50);
  // The prompt's row 15 does not fit: it takes the last row, shifted so
  // that the answer's end and the cursor show, and the notice the row above.
  EXPECT_TRUE(m.Terminal().WaitUntil([&] {
    m.Screen().Sync();
    return NoticeShown(m.Screen().Text(11, 1, 50), 50) &&
           m.Screen().Text(12, 1, 50).find("usi /dev/nothing") != std::string::npos;
  })) << m.Screen().Dump();
  // What was typed so far stays; Kill-line (Ctrl-U) takes it back.
  m.Terminal().SendKeys("\x15");
  m.Screen().Resize(25, 80);
  m.Answer(m.Serial().SlavePath());
  // The waiting line shows that the port opened: the answer was the path
  // typed after Ctrl-U alone.
  ASSERT_TRUE(m.Terminal().WaitUntil([&] {
    m.Screen().Sync();
    return m.Screen().Text(22, 42, 29) == "Wait for receive GPS data on ";
  })) << faults::AfterRestore(m.Terminal())
      << m.Screen().Dump();
  EXPECT_EQ(faults::EndWithEscape(m), "");
}

}  // namespace
