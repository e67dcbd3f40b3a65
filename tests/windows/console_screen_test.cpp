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

// The program's screen is a buffer of its own, shown while the console
// lives; the user's buffer and input modes come back when it goes.
TEST(WinConsole, ShowsAScreenBufferOfItsOwnAndGivesTheConsoleBack) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const ActiveBuffer user;
  DWORD userMode = 0;
  if (in == INVALID_HANDLE_VALUE || !user.Open() || !GetConsoleMode(in, &userMode)) {
    // Run on a terminal (under Wine: the CTest test windows_console_tests)
    // the test program has a console; that run must not skip.
    if (std::getenv("NMEAWATCH_REQUIRE_CONSOLE") != nullptr) FAIL() << "no console";
    GTEST_SKIP() << "the test program has no console (standard input is no terminal)";
  }
  // The console on standard output, as the program runs.
  const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, user.Handle());
  DWORD done = 0;
  WriteConsoleOutputCharacterW(user.Handle(), L"Q", 1, COORD{0, 0}, &done);
  {
    platform::ConsoleInput input(in);
    platform::WinConsole console(input);
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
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
  GetConsoleMode(in, &mode);
  EXPECT_EQ(mode, userMode);
  const ActiveBuffer after;
  EXPECT_EQ(after.Cell(1, 1).Char.UnicodeChar, L'Q') << "the user's buffer is shown again";
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
}

}  // namespace
