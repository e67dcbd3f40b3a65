/*
 * Keeps a screen in memory as two layers, one glyph per character cell and one colour number per
 * pixel, and marks the cells that change until ClearMarks(). Text replaces a cell's glyph and
 * wipes its pixels, while drawing leaves the glyphs alone. Circles and fills go through
 * SetPixel(), which keeps the lit counts and the marks in step with the pixels; WriteText() does
 * that bookkeeping itself. Rows and columns count from 1, pixels from 0.
 */
#include "platform/screen_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace platform {

ScreenModel::ScreenModel() : pixels_(static_cast<std::size_t>(kWidth) * kHeight, 0) {
  Clear();
}

void ScreenModel::Clear() {
  glyphs_.fill(' ');
  std::fill(pixels_.begin(), pixels_.end(), 0);
  lit_.fill(0);
  litInRow_.fill(0);
  cursorRow_ = 1;
  cursorColumn_ = 1;
  MarkAll();
}

// The position is not clipped here; WriteText() drops what falls outside the screen.
void ScreenModel::MoveCursor(int row, int column) {
  cursorRow_ = row;
  cursorColumn_ = column;
}

void ScreenModel::WriteText(std::string_view text, bool endLine) {
  // Everything in locals: stores into the glyph array may alias any member,
  // so a loop that kept the cursor in a member would reload it for each byte.
  const int row = cursorRow_;
  // The wide type keeps column plus length from overflowing before the clipping. A 5-byte text at
  // column -2 ends at column 2, so only its bytes 3 and 4 are shown, in columns 1 and 2.
  const long long first = cursorColumn_;
  const long long last = first + static_cast<long long>(text.size()) - 1;
  cursorColumn_ = static_cast<int>(last + 1);
  if (row >= 1 && row <= kRows) {
    int from = static_cast<int>(std::max(first, 1LL));
    const int to = static_cast<int>(std::min(last, static_cast<long long>(kColumns)));
    // The commonest write of all puts back the text a row already shows.
    if (from < to && litInRow_[row - 1] == 0 &&
        std::memcmp(&glyphs_[Index(row, from)], text.data() + (from - first),
                    static_cast<std::size_t>(to - from + 1)) == 0)
      from = to + 1;
    for (int column = from; column <= to; ++column) {
      const auto glyph = static_cast<unsigned char>(text[static_cast<std::size_t>(column - first)]);
      const int i = Index(row, column);
      // The common case: the cell already shows this glyph and no pixels.
      if (glyphs_[i] == glyph && lit_[i] == 0) continue;
      glyphs_[i] = glyph;
      if (lit_[i] != 0) {
        const int x0 = (column - 1) * kCellWidth;
        const int y0 = (row - 1) * kCellHeight;
        // The pixels are wiped directly, not through SetPixel(), so both counts must be corrected
        // by hand below.
        for (int y = y0; y < y0 + kCellHeight; ++y)
          std::fill_n(pixels_.begin() + y * kWidth + x0, kCellWidth, 0);
        lit_[i] = 0;
        --litInRow_[row - 1];
      }
      Mark(row, column);
    }
  }
  if (endLine) {
    ++cursorRow_;
    cursorColumn_ = 1;
  }
}

// Radius 100 gives 72.9, so 73.
int ScreenModel::VerticalRadius(int radius) {
  // 4/3 * 350/640 = 1400/1920; rounded to the nearest pixel.
  return static_cast<int>(std::lround(radius * 1400.0 / 1920.0));
}

void ScreenModel::DrawCircle(int x, int y, int radius, int colour) {
  const int rx = radius;
  const int ry = VerticalRadius(radius);
  if (rx <= 0 || ry <= 0) {
    SetPixel(x, y, colour);
    return;
  }
  // Sweeping both axes keeps the outline 8-connected everywhere, on the flat
  // top and bottom as on the steep sides, so a 4-connected fill cannot leak.
  for (int dx = -rx; dx <= rx; ++dx) {
    const double t = static_cast<double>(dx) / rx;
    // The clamp keeps a rounding error from handing sqrt a negative value. With rx 100, ry 73 and
    // dx 60, the root is 0.8 and dy is 58.
    const int dy = static_cast<int>(std::lround(ry * std::sqrt(std::max(0.0, 1.0 - t * t))));
    SetPixel(x + dx, y + dy, colour);
    SetPixel(x + dx, y - dy, colour);
  }
  for (int dy = -ry; dy <= ry; ++dy) {
    const double t = static_cast<double>(dy) / ry;
    const int dx = static_cast<int>(std::lround(rx * std::sqrt(std::max(0.0, 1.0 - t * t))));
    SetPixel(x + dx, y + dy, colour);
    SetPixel(x - dx, y + dy, colour);
  }
}

void ScreenModel::FloodFill(int x, int y, int colour) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  const auto paint = static_cast<std::uint8_t>(colour & 15);
  // Only the paint colour itself bounds the fill; pixels of other colours are painted over.
  auto stops = [&](int px, int py) { return pixels_[py * kWidth + px] == paint; };
  // Scanline fill with an explicit stack: each entry is a seed pixel.
  std::vector<std::pair<int, int>> seeds{{x, y}};
  while (!seeds.empty()) {
    auto [sx, sy] = seeds.back();
    seeds.pop_back();
    // An earlier run may have painted this seed since it was pushed.
    if (stops(sx, sy)) continue;
    int left = sx;
    while (left > 0 && !stops(left - 1, sy)) --left;
    int right = sx;
    while (right < kWidth - 1 && !stops(right + 1, sy)) ++right;
    for (int px = left; px <= right; ++px) SetPixel(px, sy, paint);
    for (int ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= kHeight) continue;
      bool inRun = false;
      for (int px = left; px <= right; ++px) {
        // Only the first pixel of each open run becomes a seed, since the scan to left and right
        // finds the rest. Open, open, closed, open gives two seeds, the first and the fourth
        // pixel.
        const bool open = !stops(px, ny);
        if (open && !inRun) seeds.emplace_back(px, ny);
        inRun = open;
      }
    }
  }
}

void ScreenModel::SetPixel(int x, int y, int colour) {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  auto& p = pixels_[static_cast<std::size_t>(y) * kWidth + x];
  // Only the low four bits count, so 17 is stored as 1.
  const auto c = static_cast<std::uint8_t>(colour & 15);
  if (p == c) return;
  const int row = y / kCellHeight + 1, column = x / kCellWidth + 1;
  const int i = Index(row, column);
  // The colours differ here, so an old value of 0 means that the pixel lights up and a new value
  // of 0 that it goes dark. The row count moves only when the cell's first pixel lights or its
  // last goes dark; a change between two nonzero colours touches neither count.
  if (p == 0 && lit_[i]++ == 0) ++litInRow_[row - 1];
  if (c == 0 && --lit_[i] == 0) --litInRow_[row - 1];
  p = c;
  Mark(row, column);
}

int ScreenModel::Pixel(int x, int y) const {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return 0;
  return pixels_[static_cast<std::size_t>(y) * kWidth + x];
}

unsigned char ScreenModel::Glyph(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return ' ';
  return glyphs_[Index(row, column)];
}

std::string ScreenModel::Row(int row) const {
  std::string text(kColumns, ' ');
  for (int c = 1; c <= kColumns; ++c) text[c - 1] = static_cast<char>(Glyph(row, c));
  return text;
}

bool ScreenModel::CellHasPixels(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return false;
  return lit_[Index(row, column)] != 0;
}

void ScreenModel::ClearMarks() {
  if (markedRows_ == 0) return;
  for (int row = 1; row <= kRows; ++row)
    if (RowMarked(row)) std::fill_n(&marked_[Index(row, 1)], kColumns, false);
  markedRows_ = 0;
}

void ScreenModel::MarkAll() {
  marked_.fill(true);
  // Sets the low kRows bits: 3 rows would give 8 - 1 = 7. The shift needs kRows below 32.
  markedRows_ = (std::uint32_t{1} << kRows) - 1;
}

// The cell's flag and its row's bit are set together, because ClearMarks() returns early when no
// row bit is set.
void ScreenModel::Mark(int row, int column) {
  marked_[Index(row, column)] = true;
  markedRows_ |= std::uint32_t{1} << (row - 1);
}

}  // namespace platform
