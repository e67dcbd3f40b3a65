// The screen model: text placement and clipping, and the logo's pixels.
#include "platform/screen_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "startup_screen.h"

namespace {

using platform::ScreenModel;

TEST(ScreenModel, WritesReplaceCellsClipAtColumn80AndNeverScroll) {
  ScreenModel m;
  m.MoveCursor(3, 78);
  m.Write("abcdef", false);
  EXPECT_EQ(m.Row(3).substr(77), "abc");
  EXPECT_EQ(m.Row(4), std::string(80, ' '));
  EXPECT_EQ(m.CursorColumn(), 84);
  m.MoveCursor(25, 1);
  m.Write("last", true);
  m.Write("gone", true);
  EXPECT_EQ(m.Row(25).substr(0, 4), "last");
  EXPECT_EQ(m.Row(1), std::string(80, ' '));
  m.MoveCursor(3, 1);
  m.Write("xy", true);
  EXPECT_EQ(m.Row(3).substr(0, 3), "xy ");  // nothing else on the row changes
  EXPECT_EQ(m.Row(3).substr(77), "abc");
  EXPECT_EQ(m.CursorRow(), 4);
  EXPECT_EQ(m.CursorColumn(), 1);
}

TEST(ScreenModel, MarksOnlyChangedCells) {
  ScreenModel m;
  m.ClearMarks();
  m.MoveCursor(5, 10);
  m.Write("  ", false);  // blanks over blanks change nothing
  EXPECT_FALSE(m.AnyMarked());
  m.MoveCursor(5, 10);
  m.Write("ab", false);
  EXPECT_TRUE(m.Marked(5, 10));
  EXPECT_TRUE(m.Marked(5, 11));
  EXPECT_FALSE(m.Marked(5, 12));
  m.ClearMarks();
  m.MoveCursor(5, 10);
  m.Write("ab", false);
  EXPECT_FALSE(m.AnyMarked());
}

// A frame sends the rows marked in the row mask and clearing the marks
// visits those rows alone, so every changed cell must mark its row too. The
// receiver echoes each byte as a one-byte write, which has a path of its own:
// over a blank cell and over a cell with pixels, in every cell of the grid.
TEST(ScreenModel, AOneByteWriteMarksItsRowWhereverItLands) {
  for (const bool overPixels : {false, true}) {
    SCOPED_TRACE(overPixels ? "over pixels" : "over a blank cell");
    ScreenModel m;
    for (int row = 1; row <= ScreenModel::kRows; ++row)
      for (int column = 1; column <= ScreenModel::kColumns; ++column) {
        if (overPixels)
          m.SetPixel((column - 1) * ScreenModel::kCellWidth, (row - 1) * ScreenModel::kCellHeight,
                     12);
        m.ClearMarks();
        m.MoveCursor(row, column);
        m.Write(std::string(1, static_cast<char>('!' + (row + column) % 90)), false);
        const bool marked = m.Marked(row, column) && m.RowMarked(row);
        int rowsMarked = 0;
        for (int r = 1; r <= ScreenModel::kRows; ++r) rowsMarked += m.RowMarked(r) ? 1 : 0;
        m.ClearMarks();
        if (!marked || rowsMarked != 1 || m.Marked(row, column) || m.AnyMarked()) {
          ADD_FAILURE() << "row " << row << ", column " << column << ": cell and row marked "
                        << marked << ", rows marked " << rowsMarked
                        << ", still marked after clearing " << m.Marked(row, column);
          return;
        }
      }
  }
}

TEST(ScreenModel, TextOverPixelsBlanksTheCellsBackground) {
  ScreenModel m;
  m.SetPixel(3, 3, 12);
  ASSERT_TRUE(m.CellHasPixels(1, 1));
  m.MoveCursor(1, 1);
  m.Write("A", false);
  EXPECT_FALSE(m.CellHasPixels(1, 1));
  EXPECT_EQ(m.Glyph(1, 1), 'A');
}

TEST(ScreenModel, CircleHasTheAspectOfA43Display) {
  EXPECT_EQ(ScreenModel::VerticalRadius(70), 51);
  ScreenModel m;
  m.DrawCircle(320, 90, 70, 12);
  EXPECT_EQ(m.Pixel(250, 90), 12);
  EXPECT_EQ(m.Pixel(390, 90), 12);
  EXPECT_EQ(m.Pixel(320, 39), 12);
  EXPECT_EQ(m.Pixel(320, 141), 12);
  EXPECT_EQ(m.Pixel(320, 38), 0);
  EXPECT_EQ(m.Pixel(320, 142), 0);
  EXPECT_EQ(m.Pixel(320, 90), 0);
}

// Pixels of `colour` inside and outside the ellipse's bounding box.
std::pair<int, int> Count(const ScreenModel& m, int cx, int cy, int rx, int ry, int colour) {
  int inside = 0, outside = 0;
  for (int y = 0; y < ScreenModel::kHeight; ++y)
    for (int x = 0; x < ScreenModel::kWidth; ++x) {
      if (m.Pixel(x, y) != colour) continue;
      const bool in = std::abs(x - cx) <= rx && std::abs(y - cy) <= ry;
      (in ? inside : outside)++;
    }
  return {inside, outside};
}

TEST(ScreenModel, FillsStayInsideTheirOutlines) {
  for (int radius : {1, 2, 3, 6, 30, 70, 200}) {
    SCOPED_TRACE(radius);
    ScreenModel m;
    m.DrawCircle(320, 175, radius, 9);
    m.FloodFill(320, 175, 9);
    const int ry = ScreenModel::VerticalRadius(radius);
    auto [inside, outside] = Count(m, 320, 175, radius, ry, 9);
    EXPECT_EQ(outside, 0);
    // Roughly the ellipse's area, not the whole box.
    const double area = M_PI * radius * ry;
    EXPECT_GT(inside, area * 0.8);
    EXPECT_LT(inside, area * 1.3 + 4 * (radius + ry) + 4);
  }
}

TEST(Logo, GlobeSatellitesAndOrbitWhereTheDrawingPutsThem) {
  const ScreenModel m = StartUpScreen();

  // The globe: filled light blue, centred one pixel below the orbit's centre.
  EXPECT_EQ(m.Pixel(320, 91), 9);
  EXPECT_EQ(m.Pixel(320 + 29, 91), 9);
  EXPECT_EQ(m.Pixel(320, 91 + 21), 9);
  EXPECT_EQ(m.Pixel(320, 91 + 23), 0);
  EXPECT_EQ(m.Pixel(320 + 31, 91), 0);
  // The satellites: filled light red, on the orbit.
  struct Satellite {
    int x, y, towardCentreX, towardCentreY;
  } satellites[] = {{250, 90, 8, 0}, {390, 90, -8, 0}, {320, 40, 0, 6}, {320, 141, 0, -6}};
  for (const auto& s : satellites) {
    SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
    EXPECT_EQ(m.Pixel(s.x, s.y), 12);
    EXPECT_EQ(m.Pixel(s.x + s.towardCentreX / 2, s.y + s.towardCentreY / 2), 12);
    EXPECT_EQ(m.Pixel(s.x + s.towardCentreX, s.y + s.towardCentreY), 0);
  }
  // The orbit ring is not filled: between the globe and the ring it is black.
  EXPECT_EQ(m.Pixel(320 + 50, 90), 0);
  EXPECT_EQ(m.Pixel(320, 90 - 40), 0);
  // Every lit pixel lies in the logo's cells: rows 3 to 11, columns 31 to 50.
  for (int row = 1; row <= ScreenModel::kRows; ++row)
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
      const bool inLogo = row >= 3 && row <= 11 && column >= 31 && column <= 50;
      if (!inLogo) {
        EXPECT_FALSE(m.CellHasPixels(row, column)) << row << "," << column;
      }
    }
  EXPECT_TRUE(m.CellHasPixels(7, 40));  // the globe's middle
}

}  // namespace
