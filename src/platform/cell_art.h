// The logo's pixels on a terminal, which has characters only: each cell of
// lit pixels becomes one block element or braille character.
#pragma once

#include "platform/screen_model.h"

namespace platform {

// How a cell of lit pixels is drawn: a character and the colour (0 to 15)
// it is drawn in.
struct CellArt {
  char32_t glyph = U' ';  // a block element or braille pattern
  char ascii = ' ';       // the same without Unicode
  int colour = 0;
};

// Which characters a cell's picture may use.
enum class CellGlyphs {
  kBlocksAndBraille,
  kBlocksOnly,  // for fonts without braille, such as the Linux text console's
};

// The picture of the 8x14 pixels of a cell. A cell of which at least half
// is lit shows as quadrant blocks (a full block when all of it is lit); a
// sparser cell, such as one an outline crosses, as the braille pattern of its
// 2x4 blocks of pixels, or with kBlocksOnly as the quadrants that hold the
// most of its lit pixels (at least half as many as the fullest one). The
// colour is the one most of its lit pixels have.
CellArt CellPixelArt(const ScreenModel& model, int row, int column,
                     CellGlyphs glyphs = CellGlyphs::kBlocksAndBraille);

}  // namespace platform
