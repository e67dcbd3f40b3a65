// The console on a terminal, through ncursesw.
//
// How this works: the constructor starts an ncurses session on standard input
// and output (no echo, keys as they are typed, keypad decoding with a 50 ms
// Escape delay, no cursor) and the destructor, or Restore(), ends it with
// endwin, which puts the terminal back as it was. Present() draws the cells
// the screen model marks as changed at the top-left of the terminal and then
// refreshes once, so ncurses sends only what really changed. Each byte is
// drawn as its code page 437 glyph in Unicode (control bytes included; no
// byte of the model ever reaches the terminal raw). A cell whose glyph is
// blank and that holds lit pixels is drawn as a block or braille character in
// the pixels' colour (see CellPixelArt). Without a UTF-8 locale the screen
// falls back to ASCII. Rows the terminal lacks are not drawn; a terminal
// smaller than 80x23 shows what fits and names the size needed on its last
// row. A resize redraws everything from the model.
//
// ReadLine waits for keys through the PosixEvents given to UseEvents, so a
// termination signal ends the wait (the input is abandoned) and a resize
// redraws.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

struct screen;

namespace platform {

class PosixEvents;

// How a cell of lit pixels is drawn: a character and the colour (0 to 15)
// it is drawn in.
struct CellArt {
  char32_t glyph = U' ';  // a block element or braille pattern
  char ascii = ' ';       // the same without Unicode
  int colour = 0;
};

// The picture of the 8x14 pixels of a cell. A cell of which at least half
// is lit shows as quadrant blocks (a full block when all of it is lit); a
// sparser cell, such as one an outline crosses, as the braille pattern of its
// 2x4 blocks of pixels. The colour is the one most of its lit pixels have.
CellArt CellPixelArt(const ScreenModel& model, int row, int column);

class TerminalConsole : public Console {
 public:
  // Starts the ncurses session; throws DeviceError if the terminal cannot
  // be used. setlocale(LC_ALL, "") must have run before.
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Where ReadLine waits for keys and learns of termination signals.
  void UseEvents(PosixEvents& events) { events_ = &events; }

  std::optional<std::string> ReadLine(std::string_view prompt) override;
  void Beep() override;
  void Present() override;

  // Draws the whole model again (after a resize).
  void Redraw();
  // Puts the terminal back as it was; safe to call more than once.
  void Restore() noexcept;
  // Restore() for the console that is running, if any: for last-resort paths.
  static void RestoreActive() noexcept;

  bool Utf8() const { return utf8_; }

 private:
  void Draw(bool everything);
  void DrawCell(int row, int column);
  void DrawSizeNotice();
  // False when a termination signal arrived instead.
  bool WaitForKey();

  ::screen* screen_ = nullptr;
  PosixEvents* events_ = nullptr;
  bool utf8_ = false;
  bool colours_ = false;
  bool brightColours_ = false;  // 16 colours; with 8, the bright ones are drawn bold
  bool cursorShown_ = false;
  int visibleRows_ = 0;
  int visibleColumns_ = 0;
  bool tooSmall_ = false;
};

}  // namespace platform
