// How cells of pixels are drawn on a terminal: the logo and single shapes.
#include <gtest/gtest.h>

#include "platform/cell_art.h"
#include "startup_screen.h"

namespace {

using platform::CellPixelArt;
using platform::ScreenModel;

constexpr int kLightBlue = 9, kLightRed = 12;

bool IsBraille(char32_t c) {
  return c > U'\u2800' && c <= U'\u28FF';
}

// The cell that holds pixel (x, y).
int RowOf(int y) {
  return y / ScreenModel::kCellHeight + 1;
}
int ColumnOf(int x) {
  return x / ScreenModel::kCellWidth + 1;
}

TEST(CellPixelArt, LogoShowsAsABlueGlobeWithRedOrbitAndSatellites) {
  const ScreenModel m = StartUpScreen();
  // The globe's centre (320, 91) lies deep inside it: a full block.
  const auto centre = CellPixelArt(m, RowOf(91), ColumnOf(320));
  EXPECT_EQ(centre.glyph, U'\u2588');
  EXPECT_EQ(centre.ascii, '#');
  EXPECT_EQ(centre.colour, kLightBlue);
  // The cells on the orbit's thin outline, half-way between its satellites.
  for (auto [x, y] : {std::pair{369, 54}, std::pair{270, 54}, std::pair{369, 126}}) {
    SCOPED_TRACE(testing::Message() << "orbit at " << x << "," << y);
    const auto art = CellPixelArt(m, RowOf(y), ColumnOf(x));
    EXPECT_EQ(art.colour, kLightRed);
    EXPECT_TRUE(IsBraille(art.glyph)) << std::hex << static_cast<unsigned>(art.glyph);
    EXPECT_EQ(art.ascii, 'o');
  }
  // The satellites' centres: light red and drawn, whatever the shape.
  for (auto [x, y] :
       {std::pair{250, 90}, std::pair{390, 90}, std::pair{320, 40}, std::pair{320, 141}}) {
    SCOPED_TRACE(testing::Message() << "satellite at " << x << "," << y);
    const auto art = CellPixelArt(m, RowOf(y), ColumnOf(x));
    EXPECT_EQ(art.colour, kLightRed);
    EXPECT_NE(art.glyph, U' ');
  }
  // Every lit cell is drawn with something, blue or red; the blue ones are
  // the globe's, within its bounds (x 290 to 350, y 69 to 113).
  int blue = 0, red = 0;
  for (int row = 1; row <= ScreenModel::kRows; ++row)
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
      if (!m.CellHasPixels(row, column)) continue;
      SCOPED_TRACE(testing::Message() << "cell " << row << "," << column);
      const auto art = CellPixelArt(m, row, column);
      EXPECT_NE(art.glyph, U' ');
      EXPECT_NE(art.ascii, ' ');
      ASSERT_TRUE(art.colour == kLightBlue || art.colour == kLightRed) << art.colour;
      if (art.colour == kLightBlue) {
        ++blue;
        EXPECT_GE(row, RowOf(69));
        EXPECT_LE(row, RowOf(113));
        EXPECT_GE(column, ColumnOf(290));
        EXPECT_LE(column, ColumnOf(350));
      } else {
        ++red;
      }
    }
  EXPECT_GE(blue, 20);  // about 8 columns by 4 rows
  EXPECT_GE(red, 30);   // the ring is about 18 columns by 8 rows
}

struct ShapeCase {
  // Lit rectangle inside cell (1, 1): x0..x1, y0..y1, inclusive.
  int x0, x1, y0, y1;
  int colour;
  char32_t glyph;
  char ascii;
  const char* legend;
};

constexpr ShapeCase kShapes[] = {
    {0, 0, 0, 0, 12, U'\u2801', 'o', "top-left pixel: dot 1"},
    {7, 7, 13, 13, 12, U'\u2880', 'o', "bottom-right pixel: dot 8"},
    {4, 4, 5, 5, 9, U'\u2810', 'o', "right column, second dot row: dot 5"},
    {0, 7, 7, 7, 9, U'\u2824', 'o', "a line across the middle: dots 3 and 6"},
    {0, 7, 0, 13, 9, U'\u2588', '#', "whole cell: full block"},
    {0, 3, 0, 13, 12, U'\u258C', '#', "left half: left half block"},
    {0, 7, 7, 13, 12, U'\u2584', '#', "lower half: lower half block"},
    {0, 7, 0, 10, 9, U'\u2588', '#', "mostly lit: full block"},
};

TEST(CellPixelArt, SingleShapes) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.legend);
    ScreenModel m;
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) m.SetPixel(x, y, c.colour);
    const auto art = CellPixelArt(m, 1, 1);
    EXPECT_EQ(static_cast<unsigned>(art.glyph), static_cast<unsigned>(c.glyph));
    EXPECT_EQ(art.ascii, c.ascii);
    EXPECT_EQ(art.colour, c.colour);
    // The neighbouring cell stays unlit.
    EXPECT_EQ(CellPixelArt(m, 1, 2).glyph, U' ');
  }
}

// Without braille (the Linux text console) a sparse cell shows as the
// quadrants that hold its pixels; a dense one as before.
struct BlocksOnlyCase {
  int x0, x1, y0, y1;
  char32_t glyph;
  const char* legend;
};

constexpr BlocksOnlyCase kBlocksOnly[] = {
    {0, 0, 0, 0, U'\u2598', "top-left pixel: upper left quadrant"},
    {7, 7, 13, 13, U'\u2597', "bottom-right pixel: lower right quadrant"},
    {0, 7, 3, 3, U'\u2580', "a line across the upper half: upper half block"},
    {3, 4, 0, 13, U'\u2588', "a line down the middle: every quadrant"},
    {0, 7, 0, 13, U'\u2588', "whole cell: full block, as with braille"},
    {0, 3, 0, 13, U'\u258C', "left half: left half block, as with braille"},
};

TEST(CellPixelArt, BlocksOnlyGivesTheClosestQuadrants) {
  for (const BlocksOnlyCase& c : kBlocksOnly) {
    SCOPED_TRACE(c.legend);
    ScreenModel m;
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) m.SetPixel(x, y, kLightRed);
    const auto art = CellPixelArt(m, 1, 1, platform::CellGlyphs::kBlocksOnly);
    EXPECT_EQ(static_cast<unsigned>(art.glyph), static_cast<unsigned>(c.glyph));
    EXPECT_EQ(art.colour, kLightRed);
  }
}

// The whole logo without braille: every lit cell drawn, with block elements.
TEST(CellPixelArt, TheLogoWithBlocksOnly) {
  const ScreenModel m = StartUpScreen();
  int cells = 0;
  for (int row = 1; row <= ScreenModel::kRows; ++row)
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
      if (!m.CellHasPixels(row, column)) continue;
      SCOPED_TRACE(testing::Message() << "cell " << row << "," << column);
      ++cells;
      const auto art = CellPixelArt(m, row, column, platform::CellGlyphs::kBlocksOnly);
      EXPECT_FALSE(IsBraille(art.glyph));
      EXPECT_GE(art.glyph, U'\u2580');
      EXPECT_LE(art.glyph, U'\u259F');
      EXPECT_EQ(art.colour, CellPixelArt(m, row, column).colour);
    }
  EXPECT_GE(cells, 50);
}

TEST(CellPixelArt, ColourIsTheOneMostPixelsHave) {
  ScreenModel m;
  for (int x = 0; x < 8; ++x) m.SetPixel(x, 0, 12);
  for (int x = 0; x < 3; ++x) m.SetPixel(x, 13, 9);
  EXPECT_EQ(CellPixelArt(m, 1, 1).colour, 12);
  for (int x = 0; x < 8; ++x) m.SetPixel(x, 12, 9);
  EXPECT_EQ(CellPixelArt(m, 1, 1).colour, 9);
}

}  // namespace
