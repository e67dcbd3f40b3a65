// Code page 437, the character set of the screen, in Unicode.
//
// How this works: every byte of the screen model is a code page 437 glyph,
// the control bytes included (0x0A is the "inverse circle" glyph, not a line
// feed), so that nothing the program writes can ever reach a terminal as a
// control character. ToUnicode gives the code point to draw for a byte;
// FromUnicode turns a typed character back into the byte it shows as.
#pragma once

#include <optional>

namespace platform {

// The code point of the glyph for `byte`; 0x00 shows as a blank (U+0020).
char32_t Cp437ToUnicode(unsigned char byte);

// The byte whose glyph is `codePoint`, if code page 437 has it. U+0020 gives
// 0x20 (not 0x00, which also shows as a blank).
std::optional<unsigned char> Cp437FromUnicode(char32_t codePoint);

// The ASCII character closest to `codePoint`, for a terminal whose character
// set lacks it: itself for ASCII, the letter without its accent for accented
// Latin letters (U+00E0 gives 'a', U+00C7 'C', U+0192 'f'), a blank for the
// no-break space, and '?' where nothing fits.
char AsciiFallback(char32_t codePoint);

}  // namespace platform
