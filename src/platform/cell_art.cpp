#include "platform/cell_art.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

// Quadrant block elements indexed by their lit quadrants: bit 0 upper left,
// bit 1 upper right, bit 2 lower left, bit 3 lower right.
constexpr std::array<char32_t, 16> kQuadrants = {
    U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
    U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588',
};
constexpr char32_t kBrailleBase = U'\u2800';

// The braille dot for the pixel block in dot column `dc` (0, 1) and dot row
// `dr` (0 to 3).
unsigned BrailleDot(int dc, int dr) {
  if (dr < 3) return dc == 0 ? 1u << dr : 1u << (dr + 3);
  return dc == 0 ? 0x40u : 0x80u;
}

// Dot row of pixel row `y` (0 to 13) of a cell: rows of 4, 3, 4 and 3 pixels.
int DotRow(int y) {
  return y < 4 ? 0 : y < 7 ? 1 : y < 11 ? 2 : 3;
}

}  // namespace

CellArt CellPixelArt(const ScreenModel& model, int row, int column, CellGlyphs glyphs) {
  constexpr int kW = ScreenModel::kCellWidth, kH = ScreenModel::kCellHeight;
  const int x0 = (column - 1) * kW, y0 = (row - 1) * kH;
  std::array<int, 16> perColour{};
  std::array<int, 4> perQuadrant{};
  unsigned dots = 0;
  int lit = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int p = model.Pixel(x0 + x, y0 + y);
      if (p == 0) continue;
      ++lit;
      ++perColour[p];
      ++perQuadrant[(y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0)];
      dots |= BrailleDot(x >= kW / 2 ? 1 : 0, DotRow(y));
    }
  }
  CellArt art;
  if (lit == 0) return art;
  art.colour =
      static_cast<int>(std::max_element(perColour.begin(), perColour.end()) - perColour.begin());
  if (2 * lit >= kW * kH) {
    unsigned quadrants = 0;
    for (int q = 0; q < 4; ++q)
      if (2 * perQuadrant[q] >= kW * kH / 4) quadrants |= 1u << q;
    art.glyph = kQuadrants[quadrants];
    art.ascii = '#';
    return art;
  }
  if (glyphs == CellGlyphs::kBlocksOnly) {
    const int fullest = *std::max_element(perQuadrant.begin(), perQuadrant.end());
    unsigned quadrants = 0;
    for (int q = 0; q < 4; ++q)
      if (2 * perQuadrant[q] >= fullest) quadrants |= 1u << q;
    art.glyph = kQuadrants[quadrants];
    art.ascii = 'o';
    return art;
  }
  art.glyph = kBrailleBase + dots;
  art.ascii = 'o';
  return art;
}

}  // namespace platform
