// The console's cells: code page 437 glyphs light grey on black, the logo
// in block elements every console font has, in the pixels' colours.
#include "platform/windows/console_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "startup_screen.h"

namespace {

using platform::CellFor;
using platform::ScreenModel;

// What Consolas and Lucida Console have of the block elements (code page
// 437 has them too): full and half blocks and the shades.
const std::set<wchar_t> kFontBlocks = {L'\u2588', L'\u2580', L'\u2584', L'\u258C',
                                       L'\u2590', L'\u2591', L'\u2592', L'\u2593'};

TEST(ConsoleAttributes, ThePcColoursAreTheConsolesAttributeBits) {
  EXPECT_EQ(platform::AttributeFor(7), FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
  EXPECT_EQ(platform::AttributeFor(9), FOREGROUND_BLUE | FOREGROUND_INTENSITY);
  EXPECT_EQ(platform::AttributeFor(12), FOREGROUND_RED | FOREGROUND_INTENSITY);
  EXPECT_EQ(platform::AttributeFor(14), FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY);
  EXPECT_EQ(platform::AttributeFor(0), 0);
}

TEST(ConsoleCells, TextIsItsCodePage437GlyphLightGreyOnBlack) {
  ScreenModel m;
  m.MoveCursor(14, 1);
  m.Write("Velocit\x85=", false);
  m.MoveCursor(21, 59);
  m.Write("\n", false);  // a line feed echoed from the port: the inverse circle
  const CHAR_INFO a = CellFor(m, 14, 8);
  EXPECT_EQ(a.Char.UnicodeChar, L'\u00e0');
  EXPECT_EQ(a.Attributes, platform::kTextAttribute);
  EXPECT_EQ(CellFor(m, 14, 1).Char.UnicodeChar, L'V');
  EXPECT_EQ(CellFor(m, 21, 59).Char.UnicodeChar, L'\u25d9');
  const CHAR_INFO blank = CellFor(m, 1, 1);
  EXPECT_EQ(blank.Char.UnicodeChar, L' ');
  EXPECT_EQ(blank.Attributes, platform::kTextAttribute);
}

// The start-up screen: every lit cell is drawn with a block the fonts have,
// in the logo's colours; the globe's centre is a full light-blue block,
// the top of the orbit light red.
TEST(ConsoleCells, TheLogoUsesOnlyBlocksTheConsoleFontsHave) {
  const ScreenModel m = StartUpScreen();
  int lit = 0;
  std::set<WORD> colours;
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
      if (!m.CellHasPixels(row, column) || m.Glyph(row, column) != ' ') continue;
      ++lit;
      const CHAR_INFO cell = CellFor(m, row, column);
      EXPECT_TRUE(kFontBlocks.count(cell.Char.UnicodeChar))
          << "row " << row << " column " << column << ": U+" << std::hex
          << static_cast<int>(cell.Char.UnicodeChar);
      colours.insert(cell.Attributes);
    }
  }
  EXPECT_GT(lit, 40);
  EXPECT_EQ(colours, (std::set<WORD>{9, 12}));
  const CHAR_INFO centre = CellFor(m, 91 / ScreenModel::kCellHeight + 1, 320 / 8 + 1);
  EXPECT_EQ(centre.Char.UnicodeChar, L'\u2588');
  EXPECT_EQ(centre.Attributes, 9);
  // The orbit's top, y = 90 - 51, crosses row 3.
  const CHAR_INFO orbit = CellFor(m, 3, 320 / 8 + 1);
  EXPECT_EQ(orbit.Attributes, 12);
}

struct ArtCase {
  const char* legend;
  char32_t glyph;
  wchar_t shown;
};

class ArtGlyph : public testing::TestWithParam<ArtCase> {};

TEST_P(ArtGlyph, BecomesTheNearestBlockOfTheFonts) {
  platform::CellArt art;
  art.glyph = GetParam().glyph;
  art.colour = 9;
  EXPECT_EQ(platform::ConsoleArtGlyph(art), GetParam().shown) << GetParam().legend;
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ArtGlyph,
    testing::Values(ArtCase{"nothing lit", U' ', L' '},
                    ArtCase{"all four quadrants", U'\u2588', L'\u2588'},
                    ArtCase{"three quadrants", U'\u259B', L'\u2588'},
                    ArtCase{"upper half", U'\u2580', L'\u2580'},
                    ArtCase{"upper left quadrant: upper half", U'\u2598', L'\u2580'},
                    ArtCase{"lower right quadrant: lower half", U'\u2597', L'\u2584'},
                    ArtCase{"left half", U'\u258C', L'\u258C'},
                    ArtCase{"right half", U'\u2590', L'\u2590'},
                    ArtCase{"a diagonal pair: medium shade", U'\u259A', L'\u2592'},
                    ArtCase{"an outline of two dots: light shade", U'\u2803', L'\u2591'},
                    ArtCase{"an outline of five dots: medium shade", U'\u281F', L'\u2592'}));

}  // namespace

namespace {

// The console of the test program, as the active screen buffer shows it.
class ActiveBuffer {
 public:
  ActiveBuffer()
      : handle_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {}
  ~ActiveBuffer() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return handle_; }
  CHAR_INFO Cell(int row, int column) const {
    CHAR_INFO cell{};
    SMALL_RECT region{static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1),
                      static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1)};
    ReadConsoleOutputW(handle_, &cell, COORD{1, 1}, COORD{0, 0}, &region);
    return cell;
  }

 private:
  HANDLE handle_;
};

// The console of a test run on a terminal; none when standard input is no
// console (then the test skips, except in the run that must have one).
class WinConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    if (in_ == INVALID_HANDLE_VALUE || !user_.Open() || !GetConsoleMode(in_, &userMode_)) {
      // Run on a terminal (under Wine: the CTest test windows_console_tests)
      // the test program has a console; that run must not skip.
      if (std::getenv("NMEAWATCH_REQUIRE_CONSOLE") != nullptr) FAIL() << "no console";
      GTEST_SKIP() << "the test program has no console (standard input is no terminal)";
    }
    // The console on standard output, as the program runs.
    SetStdHandle(STD_OUTPUT_HANDLE, user_.Handle());
  }
  void TearDown() override { SetStdHandle(STD_OUTPUT_HANDLE, savedOut_); }

  const HANDLE in_ = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE savedOut_ = GetStdHandle(STD_OUTPUT_HANDLE);
  const ActiveBuffer user_;
  DWORD userMode_ = 0;
};

// The program's screen is a buffer of its own, shown while the console
// lives; the user's buffer and input modes come back when it goes.
TEST_F(WinConsoleTest, ShowsAScreenBufferOfItsOwnAndGivesTheConsoleBack) {
  DWORD done = 0;
  WriteConsoleOutputCharacterW(user_.Handle(), L"Q", 1, COORD{0, 0}, &done);
  {
    platform::ConsoleInput input(in_);
    platform::WinConsole console(input);
    DWORD mode = 0;
    GetConsoleMode(in_, &mode);
    EXPECT_EQ(mode, static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT |
                                       ENABLE_EXTENDED_FLAGS))
        << "processed input and window events, no echo, no line input, no quick edit";
    console.MoveCursor(1, 1);
    console.WriteText("Velocit\x85", false);
    console.Present();
    const ActiveBuffer shown;
    EXPECT_EQ(shown.Cell(1, 1).Char.UnicodeChar, L'V');
    EXPECT_EQ(shown.Cell(1, 8).Char.UnicodeChar, L'\u00e0');
    EXPECT_EQ(shown.Cell(1, 8).Attributes, platform::kTextAttribute);
  }
  DWORD mode = 0;
  GetConsoleMode(in_, &mode);
  EXPECT_EQ(mode, userMode_);
  const ActiveBuffer after;
  EXPECT_EQ(after.Cell(1, 1).Char.UnicodeChar, L'Q') << "the user's buffer is shown again";
}

// Makes the active buffer and its window `columns` x `rows`; false when the
// console refuses.
bool ResizeConsole(HANDLE buffer, SHORT columns, SHORT rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(buffer, &info)) return false;
  const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  // A window never larger than its buffer: shrink the window first, grow
  // the buffer first.
  if (columns <= info.dwSize.X && rows <= info.dwSize.Y)
    return SetConsoleWindowInfo(buffer, TRUE, &window) &&
           SetConsoleScreenBufferSize(buffer, COORD{columns, rows});
  return SetConsoleScreenBufferSize(buffer, COORD{columns, rows}) &&
         SetConsoleWindowInfo(buffer, TRUE, &window);
}

INPUT_RECORD NewSize(SHORT columns, SHORT rows) {
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = COORD{columns, rows};
  return record;
}

// A window made smaller shows what fits; made large again, everything is
// drawn again from the model, what the small one could not hold included.
// (Wine never reports a new size itself: the event is handed in.)
TEST_F(WinConsoleTest, ANewWindowSizeDrawsWhatFitsThenEverythingAgain) {
  platform::ConsoleInput input(in_);
  platform::WinConsole console(input);
  console.MoveCursor(23, 20);
  console.WriteText("ESC per uscire", true);
  console.MoveCursor(1, 75);
  console.WriteText("ABCDEF", false);
  console.Present();
  const ActiveBuffer screen;
  ASSERT_EQ(screen.Cell(23, 20).Char.UnicodeChar, L'E');
  if (!ResizeConsole(screen.Handle(), 60, 20)) GTEST_SKIP() << "this console cannot be resized";

  input.Take(NewSize(60, 20));
  console.MoveCursor(2, 1);
  console.WriteText("small", false);
  console.MoveCursor(20, 1);
  console.WriteText("row 20", false);
  console.Present();
  EXPECT_EQ(screen.Cell(2, 1).Char.UnicodeChar, L's');
  // The last row says what is needed, in reverse video, over the model's row 20.
  std::wstring notice;
  for (int column = 1; column <= 60; ++column) notice += screen.Cell(20, column).Char.UnicodeChar;
  EXPECT_EQ(notice, L"nmeawatch needs 80x23, window is 60x20; Esc ends the program");
  EXPECT_EQ(screen.Cell(20, 1).Attributes, 0x70);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(screen.Handle(), &info));
  EXPECT_EQ(info.dwSize.X, 60);
  EXPECT_EQ(info.dwSize.Y, 20);

  ASSERT_TRUE(ResizeConsole(screen.Handle(), 80, 25));
  input.Take(NewSize(80, 25));
  EXPECT_EQ(screen.Cell(23, 20).Char.UnicodeChar, L'E');
  EXPECT_EQ(screen.Cell(1, 80).Char.UnicodeChar, L'F');
  EXPECT_EQ(screen.Cell(2, 1).Char.UnicodeChar, L's');
  EXPECT_EQ(screen.Cell(20, 1).Char.UnicodeChar, L'r') << "the notice is gone";
  EXPECT_EQ(screen.Cell(20, 1).Attributes, platform::kTextAttribute);
}

struct NoticeCase {
  const char* legend;
  int columns, rows, width;
  const char* notice;
};

class SmallWindow : public testing::TestWithParam<NoticeCase> {};

TEST_P(SmallWindow, SaysTheSizeNeededInTheWidthThereIs) {
  const NoticeCase& c = GetParam();
  EXPECT_EQ(platform::SizeNotice(c.columns, c.rows, c.width, "window"), c.notice) << c.legend;
}

INSTANTIATE_TEST_SUITE_P(
    Notices, SmallWindow,
    testing::Values(NoticeCase{"wide but short", 120, 20, 120,
                               "nmeawatch needs 80x23, window is 120x20; Esc ends the program"},
                    NoticeCase{"just too narrow for the longest", 59, 30, 59,
                               "nmeawatch needs 80x23, window is 59x30; Esc quits"},
                    NoticeCase{"narrow", 35, 30, 35, "needs 80x23, is 35x30; Esc quits"},
                    NoticeCase{"very narrow", 23, 30, 23, "80x23 needed; Esc quits"},
                    NoticeCase{"the Esc hint goes last", 12, 30, 12, "Esc quits"},
                    NoticeCase{"cut to what fits", 5, 30, 5, "Esc q"},
                    NoticeCase{"no room at all", 0, 0, 0, ""}));

}  // namespace
