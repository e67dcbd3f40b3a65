// The console and the keyboard on a terminal: one unit, since both read the
// same keys. terminal.cpp holds the session (start, restore, Ctrl-Z, the
// size, sending frames), terminal_frame.cpp the drawing of frames,
// terminal_keys.cpp the keys and the line input; terminal_codes.h what they
// share.
//
// How this works, as tmux does it: terminfo alone gives the sequences and
// the strings of the keys, read once at start-up into a table
// (platform/posix/terminal_type.h) from which every byte sent is built;
// termios alone the modes; frames and keys are this unit's own. The session saves the
// terminal's settings once and puts a copy in force: no echo, no canonical
// input, reads that never wait, CR as CR, IXON off (Ctrl-S is a key and
// cannot stop the output), ISIG kept (Ctrl-C, Ctrl-\ and Ctrl-Z send their
// signals); then the alternate screen, keypad transmit, the cursor hidden.
// Every way out puts the saved settings back with TCSANOW and sends the
// leave sequence, never waiting for a terminal that does not read: what it
// has not taken of the frames is stale and dropped (tcflush TCOFLUSH), and
// the short leave sequence, led by CAN for a sequence the drop cut in the
// middle, waits in the kernel's queue until it reads again. Ctrl-Z, a resize
// and the return from a stop come as events of the wait
// (platform/posix/signals.h): Ctrl-Z hands the terminal back so and stops
// the program. When it continues in the foreground (fg; tcgetpgrp is its
// process group) it takes the terminal again; in the background (bg) it goes
// on receiving and logging without touching the terminal (no frame, no
// mode, no read, which would raise SIGTTOU or SIGTTIN) and looks every
// kAwayLookMs whether it is in the foreground again: bash's fg sends a job
// that runs no signal, only the terminal. A resize asks the terminal its size (TIOCGWINSZ); both
// draw everything again.
//
// Frames: Present() turns the cells the screen model marks as changed into
// one frame of terminfo sequences, sent with one write() on a non-blocking
// descriptor of its own. What the terminal does not take waits, and while it
// waits no new frame is built: the model keeps its marks, and the frame sent
// once the terminal reads again (WaitingOutputFd) brings it up to date at
// once. A terminal that stops reading never stops the program, and what
// waits is one frame at the most.
//
// The screen is a PC text screen: light grey on black with the logo in its
// colours, whatever the terminal's own colours (none where the terminal has
// no colours or cannot reset them; no reverse video without sgr0). Each byte
// of the model is drawn as its code page 437 glyph, never raw: in UTF-8, in
// the locale's character set, or as the closest ASCII ("a" for "à", "?"
// where nothing fits). Lit pixels become block or braille characters
// (CellPixelArt; blocks alone on the Linux console, whose font lacks
// braille). A terminal smaller than 80x23 shows what fits and, on its last
// row, the size needed and that Esc quits; while the port prompt's row does
// not fit, that row takes the last row, shifted so that the cursor shows,
// and the notice the row above.
//
// Keys: the terminal's bytes go to one KeyReader (platform/posix/
// key_reader.h), told the terminfo entry's key strings; NextKey() serves the
// port prompt (ReadLine, with a LineEditor) and PollKey. Bytes that may grow
// into a sequence (a lone Escape) wait the escape time (ESCDELAY, or
// KeyReader::kDefaultEscapeTimeMs) after the last byte came (the wait wakes for it:
// PosixEvents::WhenKeysWait), and bytes that came meanwhile are read before the time is judged
// over.
#pragma once

#include <termios.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cell_art.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/posix/key_reader.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal_codes.h"
#include "platform/posix/terminal_type.h"
#include "platform/posix/unique_fd.h"
#include "platform/screen_model.h"

namespace platform {

class PosixEvents;

// Whether TERM names the Linux text console (linux, linux-16color, ...),
// whose font has no braille.
bool LinuxConsole(std::string_view term);

class TerminalConsole : public Console {
 public:
  // Starts the session; throws DeviceError if the terminal cannot be used
  // (TERM unset, unknown, or naming a terminal that cannot move its cursor).
  // setlocale(LC_ALL, "") must have run before.
  TerminalConsole();
  // The same on the terminal type given, for tests: frames drawn from a
  // table of its own making.
  explicit TerminalConsole(TerminalType type);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Where ReadLine waits for keys and learns of termination signals, and
  // where NextKey learns that no key can be waiting; the terminal's signals,
  // its output that waits and its keys' escape time are handed to it.
  void UseEvents(PosixEvents& events);

  std::optional<std::string> ReadLine(std::string_view prompt) override;
  void Beep() override;
  void Present() override;

  // The next key: nothing when no whole key is waiting; an empty text for
  // input that gives no key (a dropped sequence, a key without a PC text).
  std::optional<std::string> NextKey();
  // How many milliseconds the keys may still wait for the rest of a
  // sequence; -1 when none waits. In the background, kAwayLookMs: the
  // keyboard then looks whether the program is in the foreground again.
  int KeysWaitMs() const;
  static constexpr int kAwayLookMs = 250;

  // The descriptor on which a frame the terminal has not taken yet waits to
  // go out (see PosixEvents::WhenOutputWaits); -1 when nothing waits.
  int WaitingOutputFd() const { return pending_.empty() ? -1 : outFd_; }
  // Bytes waiting for the terminal, for tests: at most one frame.
  std::size_t PendingBytes() const { return pending_.size(); }

  // A resize, Ctrl-Z or the return from a stop; `stop` stops the process
  // (Signals::StopProcess) and returns once it continues.
  void OnSignals(const Signals::Events& events, const std::function<void()>& stop);
  // Asks the terminal its size and draws the whole model again.
  void Resize();
  // Draws the whole model again.
  void Redraw();
  // Puts the terminal back as it was; safe to call more than once.
  void Restore() noexcept;
  // Restore() for the console that is running, if any: for last-resort paths.
  static void RestoreActive() noexcept;

 private:
  // Whether this console's session is the one running.
  bool Active() const;
  // Puts the program's modes in force and enters the full screen.
  void Enter();
  // Whether the program's process group is the terminal's foreground one.
  bool Foreground() const;
  // Back in the foreground: Enter(), and everything drawn again.
  void TakeBack();
  // Asks the terminal its size and works out what of the screen it shows.
  void AskSize();
  // Leaves the full screen and puts the saved settings back, never waiting
  // for the terminal: one that does not read gets the leave sequence alone,
  // when it reads again.
  void Leave() noexcept;
  // Sends what waits; false when the terminal did not take all of it.
  bool Flush();
  void Draw(bool everything);
  // Blanks the terminal with explicit moves where it has no clear.
  void Erase();
  void DrawCell(int row, int column, int y, int shift);
  // On the terminal's row y (0-based).
  void DrawSizeNotice(int y);
  // Where model row `row` is shown: the terminal's row (0-based), -1 when
  // it is not; `shift` is how many columns it is moved to the left.
  int TerminalRow(int row, int* shift) const;
  void MoveTo(int y, int x);
  void SetAttributes(int attributes);
  void Put(std::string_view bytes, int y, int x, int attributes);
  void ShowCursor(bool shown);
  // The bytes of a code point in the terminal's character set, or `fallback`.
  std::string Encode(char32_t codePoint, char fallback) const;
  // False when a termination signal arrived instead.
  bool WaitForKey();
  // Reads what the terminal has sent into the key reader.
  void ReadKeys();

  PosixEvents* events_ = nullptr;
  UniqueFd ownOutFd_;  // the terminal, opened again for the frames
  int outFd_ = -1;     // ownOutFd_, or standard output
  int outFlags_ = -1;  // of standard output, when it is written directly
  termios initialModes_{};
  bool haveModes_ = false;
  KeyReader keys_{KeyReader::Charset::kAscii};
  int escapeTimeMs_ = KeyReader::kDefaultEscapeTimeMs;
  bool keysTimed_ = false;  // bytes wait for the rest of a sequence since keysSince_
  std::chrono::steady_clock::time_point keysSince_{};

  bool utf8_ = false;
  bool colours_ = false;
  bool brightColours_ = false;  // 16 colours; with 8, the bright ones are drawn bold
  bool canReset_ = false;       // sgr0: reverse video and bold can be turned off
  bool lastCellScrolls_ = false;
  CellGlyphs cellGlyphs_ = CellGlyphs::kBlocksAndBraille;
  std::string glyphs_[256];  // each byte's glyph, encoded
  TerminalType type_;
  // Sequences built from the type once, for the frames: plain attributes,
  // entering and leaving, the bell, the cursor moves to each cell of the
  // screen (built when first needed) and each combination of attributes.
  std::string plain_, enter_, leave_, bell_;
  std::array<std::string, ScreenModel::kRows * ScreenModel::kColumns> moves_;
  std::array<std::pair<bool, std::string>, terminal_codes::kAttributeCombinations>
      attributeSequences_;

  std::string pending_;       // bytes the terminal has not taken yet
  bool bellWaits_ = false;    // pending_ holds the bell
  bool redrawAll_ = true;     // draw everything with the next frame
  int atY_ = -1, atX_ = -1;   // where the terminal's cursor is, -1: not known
  int attributes_ = -1;       // the attributes in force, -1: not known
  bool cursorShown_ = false;  // ReadLine shows it
  int cursorDrawn_ = 0;       // what the terminal was last told: 1 shown, 0 hidden, -1 not known
  bool keysIdle_ = false;     // the last read found no input
  // Handed back at Ctrl-Z and not taken again: in the background, the
  // program neither draws, nor changes modes, nor reads the terminal.
  bool away_ = false;

  int rows_ = 24, columns_ = 80;  // the terminal's size
  int visibleRows_ = 0;
  int visibleColumns_ = 0;
  bool tooSmall_ = false;
  // Where the last full frame drew the prompt's row: the terminal's row,
  // the shift, and whether that is away from its own place.
  int promptY_ = -1, promptShift_ = 0;
  bool promptDisplaced_ = false;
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
