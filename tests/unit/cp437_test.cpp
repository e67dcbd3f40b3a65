// The code page 437 table: the glyphs of control bytes and of the high half.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace {

struct GlyphCase {
  unsigned char byte;
  char32_t codePoint;
  const char* legend;
};

// Byte 0x00 and byte 0x20 both expect a plain blank, so the table cannot be inverted at that one
// glyph. The reverse lookup is checked on its own below.
constexpr GlyphCase kGlyphCases[] = {
    {0x00, U' ', "NUL shows blank"},
    {0x01, U'\u263A', "smiling face"},
    {0x07, U'\u2022', "BEL is a bullet"},
    {0x08, U'\u25D8', "BS is an inverse bullet"},
    {0x09, U'\u25CB', "TAB is a circle"},
    {0x0A, U'\u25D9', "LF is an inverse circle"},
    {0x0C, U'\u2640', "FF is the female sign"},
    {0x0D, U'\u266A', "CR is a note"},
    {0x1A, U'\u2192', "SUB is a right arrow"},
    {0x1B, U'\u2190', "ESC is a left arrow"},
    {0x1F, U'\u25BC', "US is a down triangle"},
    {0x20, U' ', "space"},
    {0x24, U'$', "dollar"},
    {0x7E, U'~', "tilde"},
    {0x7F, U'\u2302', "DEL is a house"},
    {0x80, U'\u00C7', "C cedilla"},
    {0x85, U'\u00E0', "a grave, the program's only accented letter"},
    {0x9B, U'\u00A2', "cent"},
    {0x9E, U'\u20A7', "peseta"},
    {0xA9, U'\u2310', "reversed not"},
    {0xB0, U'\u2591', "light shade"},
    {0xB3, U'\u2502', "box vertical"},
    {0xC9, U'\u2554', "box double down right"},
    {0xDB, U'\u2588', "full block"},
    {0xE1, U'\u00DF', "sharp s"},
    {0xE6, U'\u00B5', "micro"},
    {0xF8, U'\u00B0', "degree"},
    {0xFE, U'\u25A0', "black square"},
    {0xFF, U'\u00A0', "no-break space"},
};

TEST(Cp437, GlyphsOfControlAndHighBytes) {
  for (const GlyphCase& c : kGlyphCases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(platform::Cp437ToUnicode(c.byte), c.codePoint);
  }
}

TEST(Cp437, NoByteShowsAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t cp = platform::Cp437ToUnicode(static_cast<unsigned char>(b));
    EXPECT_GE(cp, U' ');
    // The range 0x7F to 0x9F holds DEL and the C1 control codes. It ends before 0xA0 because the
    // no-break space is a valid result: byte 0xFF maps to it.
    EXPECT_FALSE(cp >= 0x7F && cp < 0xA0);
  }
}

TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
  std::set<char32_t> seen;
  // Starts at 1 because byte 0 shows as a blank, the same glyph as byte 0x20. Including it would
  // make the insert of 0x20 fail and would ask the reverse lookup for two answers to one glyph.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t cp = platform::Cp437ToUnicode(static_cast<unsigned char>(b));
    // insert() reports false in `second` when the set already holds the code point, so a repeated
    // glyph is reported at the later of its two bytes.
    EXPECT_TRUE(seen.insert(cp).second) << "glyph used twice";
    EXPECT_EQ(platform::Cp437FromUnicode(cp), static_cast<unsigned char>(b));
  }
  // Of the two bytes that show a blank, the reverse lookup must pick the real space and not NUL.
  EXPECT_EQ(platform::Cp437FromUnicode(U' '), 0x20);
  EXPECT_EQ(platform::Cp437FromUnicode(U'\u20AC'), std::nullopt);  // the euro sign is not there
  EXPECT_EQ(platform::Cp437FromUnicode(U'\u00E8'), 0x8A);          // e grave
}

// What a terminal whose character set lacks a glyph shows instead.
struct FallbackCase {
  char32_t codePoint;
  // A '?' here means that no letter or blank stands in for the code point.
  char ascii;
  const char* legend;
};

constexpr FallbackCase kFallbackCases[] = {
    {U'a', 'a', "ASCII is itself"},
    {U'~', '~', "the last printable ASCII character"},
    {U'\u00E0', 'a', "a grave, in \"Velocita\""},
    {U'\u00E9', 'e', "e acute"},
    {U'\u00FC', 'u', "u diaeresis"},
    {U'\u00C7', 'C', "C cedilla keeps its case"},
    {U'\u00F1', 'n', "n tilde"},
    {U'\u00D1', 'N', "N tilde"},
    {U'\u00C5', 'A', "A ring"},
    {U'\u00FF', 'y', "y diaeresis, the last of Latin-1"},
    {U'\u00F8', 'o', "o slash"},
    {U'\u00D7', '?', "the multiplication sign is no letter"},
    {U'\u00A0', ' ', "the no-break space is a blank"},
    {U'\u0192', 'f', "the florin, a letter beyond Latin-1"},
    {U'\u00DF', 's', "sharp s"},
    {U'\u00B0', '?', "the degree sign is no letter"},
    {U'\u00AB', '?', "nor is a guillemet"},
    {U'\u2190', '?', "nor an arrow"},
    {U'\u263A', '?', "a smiling face: nothing fits"},
    {U'\u2593', '?', "dark shade"},
    {U'\u20AC', '?', "the euro sign"},
    {U'\u007F', '?', "DEL is no character to show"},
    {U'\u001B', '?', "nor is ESC"},
};

TEST(Cp437, AsciiFallbackGivesTheClosestLetter) {
  for (const FallbackCase& c : kFallbackCases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(platform::AsciiFallback(c.codePoint), c.ascii);
  }
}

// Every glyph of the code page falls back to printable ASCII, and every
// accented letter of it to a letter.
TEST(Cp437, EveryGlyphFallsBackToPrintableAscii) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t cp = platform::Cp437ToUnicode(static_cast<unsigned char>(b));
    const char c = platform::AsciiFallback(cp);
    // Printable ASCII runs from 0x20 to 0x7E. The comparison also turns down a negative char,
    // which a high byte would be where char is signed.
    EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    // Latin-1 keeps its letters in 0xC0 to 0xFF, except the multiplication sign 0xD7 and the
    // division sign 0xF7. Byte 0x80, for example, gives U+00C7, which is in the range, so its
    // fallback 'C' has to be a letter.
    const bool accentedLetter = cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7;
    if (accentedLetter) {
      // isalpha() is undefined for negative values other than EOF, hence the cast.
      EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << c;
    }
  }
}

}  // namespace
