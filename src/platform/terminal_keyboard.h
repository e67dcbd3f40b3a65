// The keyboard of the terminal, read through ncurses in keypad mode.
//
// How this works: ncurses decodes the terminal's key sequences (with a 50 ms
// limit, after which a lone Escape counts as the Escape key) into characters
// and key codes. KeyText turns each into the text a PC keyboard gives: an
// ordinary key as its code page 437 byte, F1 to F10 as character 0 and scan
// codes 59 to 68, the cursor block and F11/F12 as their PC scan codes. Keys
// with no PC equivalent give nothing. PollKey reads until it has a key with a
// text or nothing is left, so that a key without a text never hides the keys
// behind it; a terminal resize read on the way redraws the screen. An Escape
// that ncurses hands over with more bytes already behind it is not the Escape
// key but a sequence ncurses does not know (Alt with a key, a focus report, a
// function key of another terminal): the sequence is read and dropped.
#pragma once

#include <cwchar>
#include <string>

#include "platform/keyboard.h"

namespace platform {

class TerminalConsole;

// The text of one input from ncurses' get_wch: `isKeyCode` when get_wch said
// KEY_CODE_YES (then `code` is a KEY_ value), otherwise `code` is the typed
// character. `utf8` tells whether characters beyond ASCII can be trusted.
// Empty for keys the program has no text for.
std::string KeyText(bool isKeyCode, wint_t code, bool utf8);

class TerminalKeyboard : public Keyboard {
 public:
  // `console` owns the ncurses session and redraws on resize.
  explicit TerminalKeyboard(TerminalConsole& console) : console_(console) {}
  std::string PollKey() override;

 private:
  // Reads and drops the rest of a sequence after an Escape; false when
  // nothing follows, that is when the Escape was the Escape key.
  bool DropSequence();

  TerminalConsole& console_;
};

}  // namespace platform
