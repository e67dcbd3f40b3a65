// The exact content of the screen: an 80x25 grid of code page 437 glyphs laid
// over a 640x350 surface of 16-colour pixels, 8x14 pixels per cell.
//
// How this works: every console keeps one ScreenModel. Writes and drawings
// change the model only, and mark the cells they change; a device then sends
// just the marked cells (Present) and clears the marks. A write that puts a
// cell's own glyph back over it marks nothing, so repeated texts cost nothing.
// Text never wraps and never scrolls: what falls outside the grid is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ScreenModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 350;
  static constexpr int kCellWidth = kWidth / kColumns;  // 8
  static constexpr int kCellHeight = kHeight / kRows;   // 14

  ScreenModel();

  // Blank grid, black pixels, cursor at row 1, column 1; every cell marked.
  void Clear();

  // Rows and columns are 1-based; a cursor outside the grid is allowed and
  // makes the writes that follow fall off it.
  void MoveCursor(int row, int column);
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }

  // Puts the bytes at the cursor, one cell each, replacing glyph and
  // background (the cell's pixels go black). The cursor ends behind the last
  // byte, or at column 1 of the next row with endLine.
  void Write(std::string_view text, bool endLine) {
    if (text.size() == 1 && WriteOneByte(text[0])) {
      if (endLine) {
        ++cursorRow_;
        cursorColumn_ = 1;
      }
      return;
    }
    WriteText(text, endLine);
  }

  // Outline of an ellipse with horizontal radius `radius` and vertical radius
  // radius * 4/3 * 350/640, so that it looks round on a 4:3 display.
  void DrawCircle(int x, int y, int radius, int colour);
  // Fills the 4-connected region around (x, y) whose pixels are not `colour`.
  void FloodFill(int x, int y, int colour);
  // Vertical radius DrawCircle uses for a horizontal `radius`.
  static int VerticalRadius(int radius);

  void SetPixel(int x, int y, int colour);
  int Pixel(int x, int y) const;

  unsigned char Glyph(int row, int column) const;
  // The 80 glyphs of a row.
  std::string Row(int row) const;
  // Whether any pixel of the cell is lit (not colour 0).
  bool CellHasPixels(int row, int column) const;

  bool Marked(int row, int column) const { return marked_[Index(row, column)]; }
  // Whether any cell of the row is marked.
  bool RowMarked(int row) const { return (markedRows_ >> (row - 1) & 1) != 0; }
  bool AnyMarked() const { return markedRows_ != 0; }
  void ClearMarks();
  void MarkAll();

 private:
  static int Index(int row, int column) { return (row - 1) * kColumns + (column - 1); }
  // One byte into a cell without pixels, inline: the receiver echoes every
  // character it reads this way. Returns false, doing nothing, for any other
  // case, which WriteText handles.
  bool WriteOneByte(char ch) {
    const int row = cursorRow_, column = cursorColumn_;
    if (row < 1 || row > kRows || column < 1 || column > kColumns) return false;
    const int i = Index(row, column);
    if (lit_[i] != 0) return false;
    const auto glyph = static_cast<unsigned char>(ch);
    if (glyphs_[i] != glyph) {
      glyphs_[i] = glyph;
      marked_[i] = true;
      markedRows_ |= std::uint32_t{1} << (row - 1);
    }
    cursorColumn_ = column + 1;
    return true;
  }
  void WriteText(std::string_view text, bool endLine);
  void Mark(int row, int column);

  std::array<unsigned char, kRows * kColumns> glyphs_{};
  std::array<bool, kRows * kColumns> marked_{};
  // Lit pixels in each cell, so that text over a blank cell costs no pixel scan.
  std::array<std::uint8_t, kRows * kColumns> lit_{};
  // Cells of each row with lit pixels, so that a write over a row without
  // any can compare the whole text at once.
  std::array<std::uint8_t, kRows> litInRow_{};
  std::vector<std::uint8_t> pixels_;
  // Bit r - 1 set: row r has marked cells. A frame then looks at those rows
  // alone, and clearing the marks touches no other.
  std::uint32_t markedRows_ = 0;
  static_assert(kRows <= 32);
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
};

}  // namespace platform
