// What each key the terminal reports becomes for the program, and the
// notice a terminal too small shows.
#include "platform/posix/terminal.h"

#include <gtest/gtest.h>
#include <ncurses.h>

#include "platform/keyboard.h"

namespace {

using platform::ExtendedKey;

struct KeyCase {
  bool isKeyCode;
  wint_t code;
  bool utf8;
  std::string text;
  const char* legend;
};

const KeyCase kKeyCases[] = {
    {false, 0x1B, true, "\x1b", "Escape"},
    {false, 'a', true, "a", "a letter"},
    {false, '2', false, "2", "a digit in the C locale"},
    {false, '\r', true, "\r", "Enter"},
    {false, 0x7F, true, "\x08", "the erase key (DEL) is Backspace"},
    {false, 0x08, true, "\x08", "Ctrl-H is Backspace"},
    {false, 0x01, true, "\x01", "a control character"},
    {false, 0xE0, true, "\x85", "a grave as its code page 437 byte"},
    {false, 0xE0, false, "", "a grave in the C locale cannot be trusted"},
    {false, 0x20AC, true, "", "the euro sign has no byte"},
    {false, 0x263A, true, "", "a glyph of a control byte is no key"},
    {true, static_cast<wint_t>(KEY_F(1)), true, std::string("\0;", 2), "F1"},
    {true, static_cast<wint_t>(KEY_F(2)), true, std::string("\0<", 2), "F2"},
    {true, static_cast<wint_t>(KEY_F(3)), true, ExtendedKey(61), "F3"},
    {true, static_cast<wint_t>(KEY_F(10)), true, ExtendedKey(68), "F10"},
    {true, static_cast<wint_t>(KEY_F(11)), true, ExtendedKey(133), "F11"},
    {true, static_cast<wint_t>(KEY_F(12)), true, ExtendedKey(134), "F12"},
    {true, static_cast<wint_t>(KEY_F(13)), true, "", "F13 has no PC key"},
    {true, static_cast<wint_t>(KEY_UP), true, ExtendedKey(72), "up"},
    {true, static_cast<wint_t>(KEY_DOWN), true, ExtendedKey(80), "down"},
    {true, static_cast<wint_t>(KEY_LEFT), true, ExtendedKey(75), "left"},
    {true, static_cast<wint_t>(KEY_RIGHT), true, ExtendedKey(77), "right"},
    {true, static_cast<wint_t>(KEY_DC), true, ExtendedKey(83), "Delete"},
    {true, static_cast<wint_t>(KEY_BACKSPACE), true, "\x08", "Backspace"},
    {true, static_cast<wint_t>(KEY_ENTER), true, "\r", "keypad Enter"},
    {true, static_cast<wint_t>(KEY_MOUSE), true, "", "mouse"},
    {true, static_cast<wint_t>(KEY_RESIZE), true, "", "a resize is no key"},
};

TEST(KeyText, TerminalKeysAsPcKeys) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(platform::KeyText(c.isKeyCode, c.code, c.utf8), c.text);
  }
}

TEST(KeyText, OnlyF1AndF2AreTheShellsFunctionKeys) {
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const std::string text = platform::KeyText(true, static_cast<wint_t>(KEY_F(n)), true);
    EXPECT_EQ(text == platform::kKeyF1, n == 1);
    EXPECT_EQ(text == platform::kKeyF2, n == 2);
    EXPECT_NE(text, platform::kKeyEscape);
  }
}

struct NoticeCase {
  int columns, rows, width;
  const char* text;
  const char* legend;
};

const NoticeCase kNoticeCases[] = {
    {79, 25, 79, "nmeawatch needs 80x23, terminal is 79x25; Esc ends the program", "one short"},
    {60, 20, 60, "nmeawatch needs 80x23, terminal is 60x20; Esc quits", "60 columns"},
    {40, 10, 40, "needs 80x23, is 40x10; Esc quits", "40 columns"},
    {24, 5, 24, "80x23 needed; Esc quits", "24 columns"},
    {12, 3, 12, "Esc quits", "12 columns: only how to quit"},
    {3, 3, 3, "Esc", "3 columns"},
    {1, 1, 1, "E", "1 column"},
    {5, 5, 0, "", "no room"},
};

TEST(SizeNotice, SaysWhatIsNeededAndHowToQuitInTheWidthThereIs) {
  for (const NoticeCase& c : kNoticeCases) {
    SCOPED_TRACE(c.legend);
    const std::string notice = platform::SizeNotice(c.columns, c.rows, c.width);
    EXPECT_EQ(notice, c.text);
    EXPECT_LE(static_cast<int>(notice.size()), c.width);
  }
}

}  // namespace
