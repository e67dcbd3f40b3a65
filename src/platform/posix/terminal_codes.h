// What the parts of the terminal unit share: the attributes of a cell and
// the size of terminal the screen needs.
#pragma once

#include <string>

#include "platform/screen_model.h"
#include "platform/screen_size.h"

namespace platform::terminal_codes {

inline constexpr int kTextColour = 7;  // light grey
inline constexpr int kBlack = 0;

// Attributes of a cell: the colours (foreground in bits 0 to 3, background
// in bits 4 to 7) when kColoured is set, and reverse video.
inline constexpr int kColoured = 1 << 8;
inline constexpr int kReverse = 1 << 9;
inline constexpr int kAttributeCombinations = 1 << 10;
static_assert((kColoured | kReverse | 0xFF) < kAttributeCombinations);

// The terminal colour of PC colour `c`.
int TerminalColour(int c);
// The glyphs drawn as a blank.
bool BlankGlyph(unsigned char g);

}  // namespace platform::terminal_codes
