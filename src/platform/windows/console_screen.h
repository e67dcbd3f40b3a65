// The screen on a Windows console, written as cells.
//
// How this works: the console gets a screen buffer of its own
// (CreateConsoleScreenBuffer, made the active one), as a terminal gets its
// alternate screen, so that the user's console comes back untouched: the
// destructor (or RestoreActive, for last-resort paths) makes the old buffer
// active again and puts the input modes back. Present() turns the cells
// the screen model marks as changed into CHAR_INFO cells and writes each
// changed stretch of a row with one WriteConsoleOutputW; nothing goes
// through the console's text output, so no byte of the model can act as a
// control character. Each byte is drawn as its code page 437 glyph in
// Unicode, light grey on black (attribute 7), whatever the console's own
// colours. A blank cell with lit pixels (the logo) is drawn with the block
// elements every console font has, which code page 437 has too (full and
// half blocks, shades): CellPixelArt's quadrant blocks become the half or
// full block nearest to them, its braille outlines a light or medium shade,
// in the colour of the pixels; the PC's 16 colours are the console's own
// attribute bits (blue 1, green 2, red 4, bright 8), so a colour is its
// attribute. The input modes: processed input (Ctrl-C is a control event,
// win_events.h), window events (a new size draws everything again from the
// model; a window smaller than 80x23 shows what fits and, on its last row,
// the size needed and that Esc ends the program: rows 24 and 25 are never
// written, so 80x23 shows everything), no line input, no echo, no
// quick-edit selection (which would freeze the program's output).
// The cursor is hidden except while the port prompt reads a line, which the
// shared line editor (line_editor.h) edits on the model.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/cell_art.h"
#include "platform/console.h"
#include "platform/screen_model.h"
#include "platform/screen_size.h"
#include "platform/windows/console_keys.h"

namespace platform {

class WinEvents;

// Light grey on black.
inline constexpr WORD kTextAttribute = 0x07;

// The console attribute of PC colour `colour` on black.
WORD AttributeFor(int colour);
// The character a cell of lit pixels is drawn with in the console fonts.
wchar_t ConsoleArtGlyph(const CellArt& art);
// The console cell that shows the model's cell.
CHAR_INFO CellFor(const ScreenModel& model, int row, int column);

class WinConsole : public Console {
 public:
  // Takes the console: a screen buffer of its own, the input modes above.
  // Throws DeviceError when there is no console.
  explicit WinConsole(ConsoleInput& input);
  ~WinConsole() override;
  WinConsole(const WinConsole&) = delete;
  WinConsole& operator=(const WinConsole&) = delete;

  // Where ReadLine waits for keys and learns of the stop events.
  void UseEvents(WinEvents& events) { events_ = &events; }

  std::optional<std::string> ReadLine(std::string_view prompt) override;
  void Beep() override;
  void Present() override;

  // Draws the whole model again (after a resize).
  void Redraw();
  // Gives the console back as it was; safe to call more than once.
  void Restore() noexcept;
  // Restore() for the console that is running, if any.
  static void RestoreActive() noexcept;

 private:
  void ReadSize();
  void DrawRow(int row, int first, int last);
  void DrawNotice();
  void ShowCursor(bool shown);

  ConsoleInput& input_;
  WinEvents* events_ = nullptr;
  HANDLE inputHandle_ = INVALID_HANDLE_VALUE;
  HANDLE oldBuffer_ = INVALID_HANDLE_VALUE;
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  DWORD oldInputMode_ = 0;
  bool restored_ = false;
  bool redrawAll_ = true;
  bool cursorShown_ = false;
  int cursorDrawn_ = -1;                  // 1 shown, 0 hidden, -1 not known
  int visibleRows_ = ScreenModel::kRows;  // of the model's rows
  int visibleColumns_ = ScreenModel::kColumns;
  int windowRows_ = ScreenModel::kRows;
  int windowColumns_ = ScreenModel::kColumns;
  bool tooSmall_ = false;
};

}  // namespace platform
