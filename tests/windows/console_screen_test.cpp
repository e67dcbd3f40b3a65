// The console's cells: code page 437 glyphs light grey on black, the logo
// in block elements every console font has, in the pixels' colours.
#include "platform/windows/console_screen.h"

#include <gtest/gtest.h>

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
