/*
 * Shows the screen model in a console screen buffer of its own and gives the console back
 * afterwards. The constructor saves the old buffer and input mode; Restore puts both back once,
 * whether the destructor or RestoreActive calls it. Present does the drawing: after a resize, and
 * the first time, it measures the window with ReadSize and draws everything, otherwise it writes
 * the marked stretch of each row through DrawRow and CellFor. Resizes arrive through the input's
 * hook, while records are being read.
 */
#include "platform/windows/console_screen.h"

#include <algorithm>
#include <array>

#include "platform/cp437.h"
#include "platform/device_error.h"
#include "platform/windows/win_events.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

constexpr wchar_t kFullBlock = L'\u2588';
constexpr wchar_t kUpperHalf = L'\u2580';
constexpr wchar_t kLowerHalf = L'\u2584';
constexpr wchar_t kLeftHalf = L'\u258C';
constexpr wchar_t kRightHalf = L'\u2590';
constexpr wchar_t kLightShade = L'\u2591';
constexpr wchar_t kMediumShade = L'\u2592';

// The quadrant blocks CellPixelArt gives, by the quadrants they light
// (bit 0 upper left, 1 upper right, 2 lower left, 3 lower right), and what
// stands for each in the console fonts: one quadrant or the two upper or
// lower ones a horizontal half (the cells are tall, so the halves keep a
// round shape round), the two left or right ones a vertical half, the
// diagonals a medium shade, three or four a full block.
struct Quadrant {
  char32_t block;
  wchar_t shown;
};
constexpr Quadrant kQuadrants[] = {
    {U'\u2598', kUpperHalf}, {U'\u259D', kUpperHalf}, {U'\u2580', kUpperHalf},
    {U'\u2596', kLowerHalf}, {U'\u258C', kLeftHalf},  {U'\u259E', kMediumShade},
    {U'\u259B', kFullBlock}, {U'\u2597', kLowerHalf}, {U'\u259A', kMediumShade},
    {U'\u2590', kRightHalf}, {U'\u259C', kFullBlock}, {U'\u2584', kLowerHalf},
    {U'\u2599', kFullBlock}, {U'\u259F', kFullBlock}, {U'\u2588', kFullBlock},
};

// Code page 437 has two blanks, the space and the no-break space (byte 255). Pixels show only in
// cells that hold one of them.
bool BlankGlyph(unsigned char g) {
  const char32_t c = Cp437ToUnicode(g);
  return c == U' ' || c == U'\u00A0';
}

// Set only once the constructor has taken the whole console, so a constructor that throws leaves
// no pointer to a dead object behind.
WinConsole* gActive = nullptr;

}  // namespace

// Bits 4 to 7 of an attribute are the background, so the mask keeps it black: 10 gives 0x0A, and
// so does 26.
WORD AttributeFor(int colour) {
  return static_cast<WORD>(colour & 15);
}

wchar_t ConsoleArtGlyph(const CellArt& art) {
  if (art.glyph == U' ') return L' ';
  for (const Quadrant& q : kQuadrants)
    if (q.block == art.glyph) return q.shown;
  if (art.glyph >= U'\u2800' && art.glyph <= U'\u28FF') {
    // The low eight bits of a braille character are its dots: U+2847 is 0x47, four dots, a medium
    // shade; U+2801 is one dot, a light shade.
    const unsigned dots = static_cast<unsigned>(art.glyph - U'\u2800');
    int count = 0;
    for (unsigned d = dots; d != 0; d >>= 1) count += static_cast<int>(d & 1);
    return count >= 4 ? kMediumShade : kLightShade;
  }
  // Any other glyph still stands for lit pixels, so the cell must not come out blank.
  return kMediumShade;
}

// Text wins over pixels: a cell with a visible glyph is drawn as that glyph in the text colour,
// even when pixels are lit in it.
CHAR_INFO CellFor(const ScreenModel& model, int row, int column) {
  CHAR_INFO cell{};
  const unsigned char g = model.Glyph(row, column);
  if (BlankGlyph(g) && model.CellHasPixels(row, column)) {
    const CellArt art = CellPixelArt(model, row, column);
    cell.Char.UnicodeChar = ConsoleArtGlyph(art);
    cell.Attributes = AttributeFor(art.colour);
    return cell;
  }
  // Every glyph of code page 437 is one UTF-16 unit.
  cell.Char.UnicodeChar = static_cast<wchar_t>(Cp437ToUnicode(g));
  cell.Attributes = kTextAttribute;
  return cell;
}

// A constructor that throws runs no destructor, so each failure below undoes the earlier steps
// itself. It keeps GetLastError's value first, because the cleanup calls can overwrite it.
WinConsole::WinConsole(ConsoleInput& input) : input_(input), inputHandle_(input.Handle()) {
  oldBuffer_ = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD outMode = 0;
  if (!GetConsoleMode(inputHandle_, &oldInputMode_) || oldBuffer_ == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(oldBuffer_, &outMode))
    throw DeviceError("standard input and output must be a console");
  buffer_ =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer_ == INVALID_HANDLE_VALUE)
    ThrowWindowsError("cannot create a screen buffer", GetLastError());
  // ENABLE_EXTENDED_FLAGS without the quick-edit flag is what turns quick edit off; leaving both
  // out would not change it.
  const DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
  if (!SetConsoleMode(inputHandle_, mode)) {
    const DWORD err = GetLastError();
    CloseHandle(buffer_);
    ThrowWindowsError("cannot set the console's input mode", err);
  }
  if (!SetConsoleActiveScreenBuffer(buffer_)) {
    const DWORD err = GetLastError();
    SetConsoleMode(inputHandle_, oldInputMode_);
    CloseHandle(buffer_);
    ThrowWindowsError("cannot show the program's screen", err);
  }
  gActive = this;
  input_.OnResize([this] { Redraw(); });
  ReadSize();
  ShowCursor(false);
}

// The hook holds a bare pointer to this object, so it is dropped before anything else. The
// ConsoleInput must therefore outlive the console.
WinConsole::~WinConsole() {
  input_.OnResize(nullptr);
  Restore();
}

// The old buffer becomes active before this one is closed. Once restored_ is set, further calls
// return at once, and Present and Beep leave the closed handle alone.
void WinConsole::Restore() noexcept {
  if (restored_) return;
  restored_ = true;
  SetConsoleActiveScreenBuffer(oldBuffer_);
  SetConsoleMode(inputHandle_, oldInputMode_);
  CloseHandle(buffer_);
  buffer_ = INVALID_HANDLE_VALUE;
  if (gActive == this) gActive = nullptr;
}

void WinConsole::RestoreActive() noexcept {
  if (gActive != nullptr) gActive->Restore();
}

void WinConsole::ReadSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(buffer_, &info)) return;
  // The window's edges are inclusive: Top 0 and Bottom 24 make 25 rows.
  const int windowRows = info.srWindow.Bottom - info.srWindow.Top + 1;
  const int windowColumns = info.srWindow.Right - info.srWindow.Left + 1;
  // No scrolling back: the buffer is the window, as a terminal's alternate
  // screen is. A console that refuses keeps its buffer; the cells go where
  // it has them.
  if (info.dwSize.X != windowColumns || info.dwSize.Y != windowRows) {
    const COORD size{static_cast<SHORT>(windowColumns), static_cast<SHORT>(windowRows)};
    if (SetConsoleScreenBufferSize(buffer_, size)) info.dwSize = size;
  }
  windowRows_ = info.dwSize.Y;
  windowColumns_ = info.dwSize.X;
  // With a minimum of 23 rows, a window of 22 shows 21 rows of the model and the notice on row 22;
  // one of 40 rows shows just the model's 25.
  tooSmall_ = windowColumns_ < kMinColumns || windowRows_ < kMinRows;
  // A window too small keeps its last row for the notice.
  visibleRows_ = std::clamp<int>(tooSmall_ ? windowRows_ - 1 : windowRows_, 0, ScreenModel::kRows);
  visibleColumns_ = std::clamp<int>(windowColumns_, 0, ScreenModel::kColumns);
}

void WinConsole::DrawNotice() {
  if (windowRows_ < 1 || windowColumns_ < 1) return;
  const std::string notice = SizeNotice(windowColumns_, windowRows_, windowColumns_, "window");
  std::array<CHAR_INFO, ScreenModel::kColumns> cells{};
  for (std::size_t i = 0; i < notice.size() && i < cells.size(); ++i) {
    cells[i].Char.UnicodeChar = static_cast<wchar_t>(static_cast<unsigned char>(notice[i]));
    // Reverse video: black on light grey.
    cells[i].Attributes = static_cast<WORD>(kTextAttribute << 4);
  }
  // The console counts rows from 0, windowRows_ from 1.
  const SHORT row = static_cast<SHORT>(windowRows_ - 1);
  const COORD size{static_cast<SHORT>(notice.size()), 1};
  SMALL_RECT region{0, row, static_cast<SHORT>(notice.size() - 1), row};
  WriteConsoleOutputW(buffer_, cells.data(), size, COORD{0, 0}, &region);
}

// Row and columns count from 1, as in the model, and the console's region from 0: columns 5 to 8
// become a block 4 wide at 4 to 7, its cells packed from index 0. A stretch that starts beyond the
// visible columns is not drawn.
void WinConsole::DrawRow(int row, int first, int last) {
  last = std::min(last, visibleColumns_);
  if (first > last || row > visibleRows_) return;
  std::array<CHAR_INFO, ScreenModel::kColumns> cells{};
  for (int column = first; column <= last; ++column)
    cells[static_cast<std::size_t>(column - first)] = CellFor(model_, row, column);
  const COORD size{static_cast<SHORT>(last - first + 1), 1};
  SMALL_RECT region{static_cast<SHORT>(first - 1), static_cast<SHORT>(row - 1),
                    static_cast<SHORT>(last - 1), static_cast<SHORT>(row - 1)};
  WriteConsoleOutputW(buffer_, cells.data(), size, COORD{0, 0}, &region);
}

void WinConsole::Present() {
  if (restored_) return;
  if (redrawAll_) {
    redrawAll_ = false;
    ReadSize();
    // What lies beyond the 80x25 screen is blank, in the screen's colours.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(buffer_, &info)) {
      const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      DWORD done = 0;
      // The fill runs on from row to row through the whole buffer, so it has to come before the
      // rows are drawn or it would blank them.
      FillConsoleOutputCharacterW(buffer_, L' ', cells, COORD{0, 0}, &done);
      FillConsoleOutputAttribute(buffer_, kTextAttribute, cells, COORD{0, 0}, &done);
    }
    for (int row = 1; row <= visibleRows_; ++row) DrawRow(row, 1, ScreenModel::kColumns);
    if (tooSmall_) DrawNotice();
  } else {
    for (int row = 1; row <= visibleRows_; ++row) {
      if (!model_.RowMarked(row)) continue;
      // One stretch covers the first to the last marked column: marks at 12 and 30 rewrite 12 to
      // 30, the unmarked cells between them included.
      int first = 0, last = 0;
      for (int column = 1; column <= ScreenModel::kColumns; ++column) {
        if (!model_.Marked(row, column)) continue;
        if (first == 0) first = column;
        last = column;
      }
      if (first != 0) DrawRow(row, first, last);
    }
  }
  // This also drops the marks of rows the window does not show. Nothing is lost, because a new
  // size draws the whole model again.
  model_.ClearMarks();
  if (cursorShown_) {
    // The inner max keeps the upper bound at 1 or more, since std::clamp needs its bounds in order
    // and visibleRows_ can be 0.
    const int row = std::clamp(model_.CursorRow(), 1, std::max(visibleRows_, 1));
    const int column = std::clamp(model_.CursorColumn(), 1, std::max(visibleColumns_, 1));
    SetConsoleCursorPosition(buffer_,
                             COORD{static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1)});
  }
  ShowCursor(cursorShown_);
}

// cursorDrawn_ starts at -1, which matches neither state, so the first call always reaches the
// console; later ones do so only on a change.
void WinConsole::ShowCursor(bool shown) {
  const int wanted = shown ? 1 : 0;
  if (cursorDrawn_ == wanted) return;
  CONSOLE_CURSOR_INFO info{};
  info.dwSize = 25;
  info.bVisible = shown ? TRUE : FALSE;
  SetConsoleCursorInfo(buffer_, &info);
  cursorDrawn_ = wanted;
}

// The marks tell what changed in the model, not what a resize did to the window, so the flag makes
// Present ignore them.
void WinConsole::Redraw() {
  redrawAll_ = true;
  Present();
}

void WinConsole::Beep() {
  if (restored_) return;
  // The console's own bell; the bell character moves no cursor.
  DWORD written = 0;
  WriteConsoleW(buffer_, L"\a", 1, &written, nullptr);
}

std::optional<std::string> WinConsole::ReadLine(std::string_view prompt) {
  return EditLine(
      prompt, cursorShown_, [this] { return input_.NextKey(); },
      [this] {
        // The wait answers false only for Wake::kSignal. Without UseEvents it watches the input
        // handle alone and cannot answer false. That handle is signalled by any record, so NextKey
        // may still find no key after a wake.
        if (events_ != nullptr) return events_->WaitForKey() != Wake::kSignal;
        WaitForSingleObject(inputHandle_, INFINITE);
        return true;
      });
}

}  // namespace platform
