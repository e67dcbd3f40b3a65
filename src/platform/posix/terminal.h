// The console and the keyboard on a terminal: one unit, since both read the
// same keys. terminal.cpp holds the session (start, restore, Ctrl-Z, sending
// frames), terminal_frame.cpp the drawing of frames, terminal_keys.cpp the
// keys and the line input; terminal_codes.h what they share.
//
// How the screen is drawn: ncursesw starts the session on standard input
// and output (no echo, keys as they are typed, keypad decoding with a 50 ms
// Escape delay) and is used for terminfo, key decoding, colours and the
// terminal's size; the cells themselves are written by this unit. Present()
// turns the cells the screen model marks as changed into one frame of
// terminfo sequences and sends it with one write() on a descriptor of its own
// for the terminal, opened non-blocking. The terminal takes what it can; what
// it did not take waits, and while it waits no new frame is built: the model
// keeps its marks, so the frame sent once the terminal reads again brings it
// up to date at once. A terminal that stops reading (Ctrl-S, a stalled SSH
// session, a full pseudo-terminal) therefore never stops the program; what
// waits is at most one frame. What waits goes out with the next Present():
// with the next key or received byte, or, when the program would otherwise
// sleep, as soon as the terminal takes more (WaitingOutputFd).
//
// The screen is a PC text screen: with colours, text is light grey on black
// (colour 7 on 0) and the logo in its own colours, whatever the terminal's
// default colours are; a terminal without colours gets no colour at all.
// Each byte of the model is drawn as its code page 437 glyph (control bytes
// included; no byte of the model ever reaches the terminal raw): in UTF-8,
// or converted to the locale's character set (an ISO 8859-1 terminal shows
// "à" as itself), and as ASCII where that set lacks the glyph ("?"; a blank
// for the blank glyphs). A cell whose glyph is blank and that holds lit
// pixels is drawn as a block or braille character in the pixels' colour (see
// CellPixelArt), "#" or "o" where the set lacks those. Rows the terminal
// lacks are not drawn; a terminal smaller than 80x23 shows what fits and, on
// its last row, the size needed and that Esc ends the program. A resize, and
// a return from Ctrl-Z, draw everything again from the model.
//
// The session turns output flow control (IXON) off, so that Ctrl-S is a key
// like any other and cannot stop the program's output; Restore() puts every
// terminal setting back as it was, without waiting for a terminal that does
// not read.
//
// How keys are read: one decoder, NextKey(), serves both the port prompt
// (ReadLine) and PollKey. ncurses decodes the terminal's key sequences (a
// lone Escape counts as the Escape key after 50 ms) and KeyText turns each
// into the text a PC keyboard gives. An Escape that ncurses hands over with
// more bytes already behind it is not the Escape key but a sequence ncurses
// does not know (Alt with a key, a focus report, a function key of another
// terminal): the whole sequence is read and dropped. The one exception is
// Escape followed by Escape: that is the Escape key, pressed twice or sent
// as the fast way to give Escape without the delay; both are taken as that
// one press of the key. At the port prompt Escape abandons the input.
#pragma once

#include <termios.h>

#include <array>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cell_art.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/posix/terminal_codes.h"
#include "platform/screen_model.h"

struct screen;

namespace platform {

class PosixEvents;

// The text of one input from ncurses' get_wch: `isKeyCode` when get_wch said
// KEY_CODE_YES (then `code` is a KEY_ value), otherwise `code` is the typed
// character. `trusted` tells whether characters beyond ASCII can be trusted
// (the locale names a character set). Empty for keys the program has no text
// for.
std::string KeyText(bool isKeyCode, wint_t code, bool trusted);

// The line on the last row of a terminal too small for the screen: the size
// needed, the terminal's, and that Esc ends the program, in at most `width`
// characters (shorter wordings for narrow terminals; the Esc hint is the
// last to go).
std::string SizeNotice(int columns, int rows, int width);

class TerminalConsole : public Console {
 public:
  // Starts the session; throws DeviceError if the terminal cannot be used
  // (TERM unset, unknown, or naming a terminal that cannot move its cursor).
  // setlocale(LC_ALL, "") must have run before.
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Where ReadLine waits for keys and learns of termination signals, and
  // where NextKey learns that no key can be waiting.
  void UseEvents(PosixEvents& events) { events_ = &events; }

  std::optional<std::string> ReadLine(std::string_view prompt) override;
  void Beep() override;
  void Present() override;

  // The next key: nothing when no input is waiting; an empty text for input
  // that gives no key (a dropped sequence, a key without a PC text, a
  // resize, which redraws the screen).
  std::optional<std::string> NextKey();

  // The descriptor on which a frame the terminal has not taken yet waits to
  // go out (see PosixEvents::WhenOutputWaits); -1 when nothing waits.
  int WaitingOutputFd() const { return pending_.empty() ? -1 : outFd_; }

  // Draws the whole model again (after a resize).
  void Redraw();
  // Puts the terminal back as it was; safe to call more than once.
  void Restore() noexcept;
  // Restore() for the console that is running, if any: for last-resort paths.
  static void RestoreActive() noexcept;

 private:
  // Whether this console's session is the one running.
  bool Active() const;
  // Sends what waits; false when the terminal did not take all of it.
  bool Flush();
  void Draw(bool everything);
  void DrawCell(int row, int column);
  void DrawSizeNotice();
  void MoveTo(int y, int x);
  void SetAttributes(int attributes);
  void Put(std::string_view bytes, int y, int x, int attributes);
  void ShowCursor(bool shown);
  // The bytes of a code point in the terminal's character set, or `fallback`.
  std::string Encode(char32_t codePoint, char fallback) const;
  // Drops the rest of a sequence after an Escape; returns the Escape key's
  // text when the Escape was the key.
  std::string AfterEscape();
  // False when a termination signal arrived instead.
  bool WaitForKey();

  ::screen* screen_ = nullptr;
  PosixEvents* events_ = nullptr;
  int outFd_ = -1;
  bool ownOutFd_ = false;
  int outFlags_ = 0;  // of standard output, when it is written directly
  termios initialModes_{};
  bool haveModes_ = false;

  bool utf8_ = false;
  bool trustedInput_ = false;
  bool colours_ = false;
  bool brightColours_ = false;  // 16 colours; with 8, the bright ones are drawn bold
  bool lastCellScrolls_ = false;
  std::string glyphs_[256];  // each byte's glyph, encoded
  // Sequences built from terminfo once, for the frames: the cursor moves to
  // each cell of the screen (built when first needed) and each combination
  // of attributes.
  std::string clear_, cursorVisible_, cursorInvisible_;
  std::array<std::string, ScreenModel::kRows * ScreenModel::kColumns> moves_;
  std::array<std::pair<bool, std::string>, terminal_codes::kAttributeCombinations>
      attributeSequences_;

  std::string pending_;       // bytes the terminal has not taken yet
  bool redrawAll_ = true;     // draw everything with the next frame
  int atY_ = -1, atX_ = -1;   // where the terminal's cursor is, -1: not known
  int attributes_ = -1;       // the attributes in force, -1: not known
  bool cursorShown_ = false;  // ReadLine shows it
  int cursorDrawn_ = 0;       // what the terminal was last told: 1 shown, 0 hidden, -1 not known
  bool keysIdle_ = false;     // the last read found no input

  int visibleRows_ = 0;
  int visibleColumns_ = 0;
  bool tooSmall_ = false;
};

class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(TerminalConsole& console) : console_(console) {}
  // Reads keys until one has a text or no input is left, so that a key
  // without a text never hides the keys behind it.
  std::string PollKey() override;

 private:
  TerminalConsole& console_;
};

}  // namespace platform
