// The bytes a terminal sends for its keys, decoded into the texts a PC
// keyboard gives (platform/keyboard.h).
//
// How this works: the terminal's bytes are fed in as they are read; Next
// takes one key at a time off the front. Escape sequences are looked up in
// one table that holds the encodings terminals commonly send (xterm's and the
// VT100's ESC O P, the VT220's ESC [ 1 1 ~, the Linux console's ESC [ [ A,
// the arrows, the editing keys and the numeric keypad's application mode),
// whatever TERM says, together with the sequences of the terminal's own
// terminfo entry (AddSequence), which win where they differ. A sequence the
// table does not know is dropped whole: any CSI (ESC [, parameters,
// intermediates, one final byte) and any SS3 (ESC O, one byte), so focus
// reports, mouse reports and modified keys (xterm's ESC [ 1 ; 5 P, Ctrl+F1)
// give no key rather than stray letters.
//
// Escape is also the first byte of every sequence. While the bytes read so
// far may still grow into one, Pending() is true: the caller waits up to
// the escape time (EscapeTimeMs) for more and then calls Next(true), which
// takes a lone ESC as the Escape key and drops a sequence cut off before its
// end. ESC followed by a control character is Escape and then that key (Esc
// then Enter, Esc then Backspace). ESC followed by a whole sequence is that
// key with Alt, as rxvt and PuTTY send it (ESC ESC [ 1 1 ~ is Alt-F1), and
// like every modified key gives no key. ESC ESC that no sequence follows is
// one Escape (Esc pressed twice, or a terminal's Alt+Esc); ESC followed by a
// printable character is Alt with that character, which the PC keyboard of
// the program has no text for.
//
// A terminal's replies and old mouse reports are dropped whole too: X10
// mouse reports (ESC [ M and three bytes), and control strings (OSC, ESC ]
// ... BEL or ST; DCS, ESC P ... ST; APC, ESC _ ... ST), up to a length no
// reply reaches.
//
// Ordinary characters become one code page 437 byte; what the character set
// of the terminal's bytes is, the constructor says. Control characters are
// themselves, but for the terminal's erase key: DEL, like Ctrl-H, is the PC's
// Backspace (8). Enter is CR (13); a line feed (Ctrl-J) stays 10.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class KeyReader {
 public:
  // How the bytes of ordinary characters read.
  enum class Charset {
    kUtf8,         // UTF-8; a malformed sequence gives no key.
    kLocaleBytes,  // one byte a character, as the C library's locale (btowc) reads it
    kAscii,        // the C locale: bytes 0x80 and above give no key
  };

  // The character set of the C library's locale (LC_CTYPE): UTF-8, the C
  // locale's ASCII, or another one read a byte at a time.
  static Charset LocaleCharset();

  // How long the caller waits for the rest of a sequence while Pending(),
  // unless ESCDELAY says otherwise. Escape ends a logging session, so a key
  // split on a slow link (ESC, then O Q 100 ms later) must stay the key,
  // while a lone Escape still ends the program within 0.3 s: 200 ms leaves
  // 100 ms on either side. (curses waits 1000 ms by default.)
  static constexpr int kDefaultEscapeTimeMs = 200;
  static constexpr int kLongestEscapeTimeMs = 10000;
  // The escape time the value of ESCDELAY gives, in milliseconds as curses
  // reads it; the default when it is unset, empty, or not a whole number
  // from 0 to kLongestEscapeTimeMs.
  static int EscapeTimeMs(const char* escdelay);

  explicit KeyReader(Charset charset);

  // One more sequence the terminal sends, with the key text it stands for
  // (empty: a key the program has no text for, dropped). Sequences that do
  // not start with ESC, or are ESC alone, are ignored, so that a terminfo
  // entry whose down arrow is a line feed still leaves Enter its meaning.
  // The same bytes added again, or given in the built-in table, take the
  // last text.
  void AddSequence(std::string_view bytes, std::string keyText);

  // Bytes as read from the terminal.
  void Feed(std::string_view bytes);

  // The next key: its text, empty for input that gives no key (a dropped
  // sequence, Alt with a key, a character code page 437 lacks); nullopt when
  // no whole key waits. With escapeTimeOver, bytes that were waiting for the
  // rest of a sequence are decided instead: a lone ESC is Escape, a cut-off
  // sequence is dropped. A character cut across reads waits for its other
  // bytes whatever the time.
  std::optional<std::string> Next(bool escapeTimeOver = false);

  // Whether, once Next has given nullopt, the bytes that wait may still grow
  // into a sequence: the caller then waits at most the escape time for
  // more before Next(true).
  bool Pending() const;

 private:
  struct Decoded;
  Decoded Decode(std::string_view in) const;
  Decoded DecodeEscape(std::string_view in) const;
  Decoded DecodeMouse(std::string_view in) const;
  Decoded DecodeString(std::string_view in) const;
  Decoded DecodeCharacter(std::string_view in) const;

  Charset charset_;
  std::map<std::string, std::string, std::less<>> sequences_;
  std::size_t longest_ = 0;  // of the sequences
  std::string bytes_;        // read; the first taken_ of them are taken
  std::size_t taken_ = 0;
};

}  // namespace platform
