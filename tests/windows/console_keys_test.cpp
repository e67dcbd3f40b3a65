// Keys from the console's input records: the texts a PC keyboard gives.
#include "platform/windows/console_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ConsoleInput;
using platform::KeyTextFor;

// Checks how console key records become text, and how ConsoleInput queues that text. Key builds a
// record by hand, pressed once unless told otherwise, so no keyboard is needed. The table passes
// such records straight to KeyTextFor; the last test wraps them with KeyRecord and feeds them to
// ConsoleInput::Take, then empties the queue through NextKey.
KEY_EVENT_RECORD Key(WORD virtualKey, wchar_t ch, bool down = true, WORD repeats = 1) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = down ? TRUE : FALSE;
  key.wRepeatCount = repeats;
  key.wVirtualKeyCode = virtualKey;
  key.uChar.UnicodeChar = ch;
  return key;
}

struct KeyCase {
  const char* legend;
  KEY_EVENT_RECORD key;
  // A std::string because the text of a function or cursor key begins with a NUL, which would end
  // a C string at once.
  std::string text;
};

class KeyText : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyText, IsWhatAPcKeyboardGives) {
  EXPECT_EQ(KeyTextFor(GetParam().key), GetParam().text) << GetParam().legend;
}

// The explicit length 2 keeps the leading NUL; without it the string would be empty. The second
// byte is the scan code as a character: ';' is 59, '<' is 60, 'D' is 68 and 'H' is 72.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyText,
    testing::Values(KeyCase{"F1 by its virtual-key code: 0, scan code 59", Key(VK_F1, 0),
                            std::string("\0;", 2)},
                    KeyCase{"F2: 0, 60", Key(VK_F2, 0), std::string("\0<", 2)},
                    KeyCase{"F10: 0, 68", Key(VK_F10, 0), std::string("\0D", 2)},
                    KeyCase{"F12: 0, 134", Key(VK_F12, 0), std::string("\0\x86", 2)},
                    KeyCase{"Escape whose character came as 0", Key(VK_ESCAPE, 0), "\x1b"},
                    KeyCase{"Escape with its character", Key(VK_ESCAPE, 0x1b), "\x1b"},
                    KeyCase{"Enter is character 13", Key(VK_RETURN, L'\r'), "\r"},
                    KeyCase{"Backspace is character 8", Key(VK_BACK, 8), "\b"},
                    KeyCase{"a digit", Key('3', L'3'), "3"},
                    KeyCase{"a letter", Key('A', L'a'), "a"},
                    KeyCase{"\u00e0 in code page 437 is 0x85", Key(0xDE, L'\u00e0'), "\x85"},
                    KeyCase{"Ctrl-U gives its control character", Key('U', 0x15), "\x15"},
                    KeyCase{"a cursor key: 0, 72", Key(VK_UP, 0), std::string("\0H", 2)},
                    KeyCase{"a key held down: once per repeat", Key('7', L'7', true, 3), "777"},
                    KeyCase{"a key released gives nothing", Key('A', L'a', false), ""},
                    KeyCase{"F1 released gives nothing", Key(VK_F1, 0, false), ""},
                    KeyCase{"Shift alone gives nothing", Key(VK_SHIFT, 0), ""},
                    KeyCase{"a character code page 437 lacks", Key('E', L'\u20ac'), ""},
                    KeyCase{"half of a surrogate pair", Key(0, 0xD83D), ""}));

INPUT_RECORD KeyRecord(const KEY_EVENT_RECORD& key) {
  INPUT_RECORD record{};
  // Event is a union, and EventType tells which member holds the data, so the two must be set
  // together.
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent = key;
  return record;
}

// Records that are no key (focus, menu, mouse) and keys without a text
// are skipped; a new window size redraws and gives no key.
TEST(ConsoleInput, QueuesTheKeysAndRedrawsOnANewWindowSize) {
  ConsoleInput input(nullptr);
  int redraws = 0;
  input.OnResize([&] { ++redraws; });

  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  INPUT_RECORD resize{};
  resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
  // The callback takes no arguments, so the size is not handed to it.
  resize.Event.WindowBufferSizeEvent.dwSize = COORD{60, 20};

  input.Take(focus);
  input.Take(KeyRecord(Key(VK_SHIFT, 0)));
  input.Take(KeyRecord(Key(VK_F2, 0)));
  input.Take(KeyRecord(Key(VK_F2, 0, false)));
  input.Take(resize);
  // One record with a repeat count of 2 must give two queue entries, "2" and "2", whereas
  // KeyTextFor returns the repeats joined, as in "777".
  input.Take(KeyRecord(Key('2', L'2', true, 2)));
  // The redraw has happened before any key is taken out; it does not wait for NextKey.
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(input.KeysQueued());

  std::vector<std::string> keys;
  while (input.KeysQueued()) keys.push_back(*input.NextKey());
  // F2 stays one entry of two bytes, and its release adds nothing. The keys come out in the order
  // they were pressed.
  EXPECT_EQ(keys, (std::vector<std::string>{std::string("\0<", 2), "2", "2"}));
}

}  // namespace
