#include "platform/terminal_console.h"

#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/device_error.h"
#include "platform/posix_events.h"
#include "platform/terminal_keyboard.h"

namespace platform {
namespace {

constexpr int kMinRows = 23;  // rows 24 and 25 are never written
constexpr int kMinColumns = ScreenModel::kColumns;
constexpr short kTextPair = 1;
// Pixel colour c (1 to 15) is drawn with pair kPixelPairBase + c.
constexpr short kPixelPairBase = 1;
constexpr int kPairsNeeded = kPixelPairBase + 16;

// Quadrant block elements indexed by their lit quadrants: bit 0 upper left,
// bit 1 upper right, bit 2 lower left, bit 3 lower right.
constexpr std::array<char32_t, 16> kQuadrants = {
    U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C', U'\u259E', U'\u259B',
    U'\u2597', U'\u259A', U'\u2590', U'\u259C', U'\u2584', U'\u2599', U'\u259F', U'\u2588',
};
constexpr char32_t kBrailleBase = U'\u2800';

TerminalConsole* gActive = nullptr;

// The terminal colour of PC colour `c`: the PC counts blue, green, red from
// bit 0, terminals red, green, blue.
short TerminalColour(int c) {
  return static_cast<short>((c & 8) | ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2));
}

// The braille dot for the pixel block in dot column `dc` (0, 1) and dot row
// `dr` (0 to 3).
unsigned BrailleDot(int dc, int dr) {
  if (dr < 3) return dc == 0 ? 1u << dr : 1u << (dr + 3);
  return dc == 0 ? 0x40u : 0x80u;
}

// Dot row of pixel row `y` (0 to 13) of a cell: rows of 4, 3, 4 and 3 pixels.
int DotRow(int y) {
  return y < 4 ? 0 : y < 7 ? 1 : y < 11 ? 2 : 3;
}

bool BlankGlyph(unsigned char g) {
  return g == 0x00 || g == 0x20 || g == 0xFF;
}

void PutChar(int y, int x, char32_t glyph, attr_t attr, short pair) {
  const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attr, pair, nullptr);
  mvadd_wch(y, x, &cell);
}

}  // namespace

CellArt CellPixelArt(const ScreenModel& model, int row, int column) {
  constexpr int kW = ScreenModel::kCellWidth, kH = ScreenModel::kCellHeight;
  const int x0 = (column - 1) * kW, y0 = (row - 1) * kH;
  std::array<int, 16> perColour{};
  std::array<int, 4> perQuadrant{};
  unsigned dots = 0;
  int lit = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int p = model.Pixel(x0 + x, y0 + y);
      if (p == 0) continue;
      ++lit;
      ++perColour[p];
      ++perQuadrant[(y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0)];
      dots |= BrailleDot(x >= kW / 2 ? 1 : 0, DotRow(y));
    }
  }
  CellArt art;
  if (lit == 0) return art;
  art.colour =
      static_cast<int>(std::max_element(perColour.begin(), perColour.end()) - perColour.begin());
  if (2 * lit >= kW * kH) {
    unsigned quadrants = 0;
    for (int q = 0; q < 4; ++q)
      if (2 * perQuadrant[q] >= kW * kH / 4) quadrants |= 1u << q;
    art.glyph = kQuadrants[quadrants];
    art.ascii = '#';
    return art;
  }
  art.glyph = kBrailleBase + dots;
  art.ascii = 'o';
  return art;
}

TerminalConsole::TerminalConsole() {
  if (gActive) throw DeviceError("cannot start the terminal: it is already in use");
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0')
    throw DeviceError("cannot start the terminal: TERM is not set");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr)
    throw DeviceError(std::string("cannot start the terminal: unknown terminal type \"") + term +
                      "\"");
  set_term(screen_);
  gActive = this;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(50);
  typeahead(-1);  // finish every refresh even when keys are waiting
  curs_set(0);
  if (has_colors() && start_color() == OK && COLOR_PAIRS >= kPairsNeeded && COLORS >= 8) {
    colours_ = true;
    brightColours_ = COLORS >= 16;
    const short textForeground = use_default_colors() == OK ? -1 : COLOR_WHITE;
    init_pair(kTextPair, textForeground, COLOR_BLACK);
    for (int c = 1; c < 16; ++c) {
      const short fg = brightColours_ ? TerminalColour(c) : TerminalColour(c) & 7;
      init_pair(static_cast<short>(kPixelPairBase + c), fg, COLOR_BLACK);
    }
  }
  Redraw();
}

TerminalConsole::~TerminalConsole() {
  Restore();
  if (screen_) delscreen(screen_);
  screen_ = nullptr;
}

void TerminalConsole::Restore() noexcept {
  if (gActive != this) return;
  gActive = nullptr;
  // endwin only writes; on a terminal that is gone the writes fail and the
  // mode changes fail, which is all that can happen.
  endwin();
}

void TerminalConsole::RestoreActive() noexcept {
  if (gActive) gActive->Restore();
}

void TerminalConsole::Beep() {
  if (gActive == this) beep();
}

void TerminalConsole::Present() {
  if (gActive != this) return;
  // With the cursor shown, its place may have changed without any cell.
  if (!model_.AnyMarked() && !cursorShown_) return;
  Draw(false);
}

void TerminalConsole::Redraw() {
  if (gActive != this) return;
  // After a resize the terminal may keep or drop what lay outside the smaller
  // size, whatever ncurses believes: repaint every cell rather than the
  // difference.
  clearok(curscr, TRUE);
  Draw(true);
}

void TerminalConsole::Draw(bool everything) {
  if (everything) {
    tooSmall_ = COLS < kMinColumns || LINES < kMinRows;
    visibleColumns_ = std::min(COLS, ScreenModel::kColumns);
    // A terminal too small leaves its last row for the notice; a tall one
    // still shows no more than the model's rows.
    visibleRows_ = std::clamp(tooSmall_ ? LINES - 1 : LINES, 0, ScreenModel::kRows);
    erase();
  }
  for (int row = 1; row <= visibleRows_; ++row)
    for (int column = 1; column <= visibleColumns_; ++column)
      if (everything || model_.Marked(row, column)) DrawCell(row, column);
  if (everything && tooSmall_) DrawSizeNotice();
  model_.ClearMarks();
  if (cursorShown_) {
    const int row = std::clamp(model_.CursorRow(), 1, std::max(visibleRows_, 1));
    const int column = std::clamp(model_.CursorColumn(), 1, std::max(visibleColumns_, 1));
    move(row - 1, column - 1);
  }
  refresh();
}

void TerminalConsole::DrawCell(int row, int column) {
  const unsigned char g = model_.Glyph(row, column);
  const int y = row - 1, x = column - 1;
  if (BlankGlyph(g) && model_.CellHasPixels(row, column)) {
    const CellArt art = CellPixelArt(model_, row, column);
    const short pair = colours_ ? static_cast<short>(kPixelPairBase + art.colour) : 0;
    const attr_t attr = colours_ && !brightColours_ && art.colour >= 8 ? A_BOLD : A_NORMAL;
    if (utf8_) {
      PutChar(y, x, art.glyph, attr, pair);
    } else {
      mvaddch(y, x, static_cast<chtype>(art.ascii) | attr | COLOR_PAIR(pair));
    }
    return;
  }
  const short pair = colours_ ? kTextPair : 0;
  if (utf8_) {
    PutChar(y, x, Cp437ToUnicode(g), A_NORMAL, pair);
  } else {
    const char ascii = BlankGlyph(g) ? ' ' : (g >= 0x20 && g < 0x7F) ? static_cast<char>(g) : '?';
    mvaddch(y, x, static_cast<chtype>(static_cast<unsigned char>(ascii)) | COLOR_PAIR(pair));
  }
}

void TerminalConsole::DrawSizeNotice() {
  if (LINES < 1 || COLS < 1) return;
  char notice[64];
  std::snprintf(notice, sizeof notice, "nmeawatch needs %dx%d, terminal is %dx%d", kMinColumns,
                kMinRows, COLS, LINES);
  attron(A_REVERSE);
  mvaddnstr(LINES - 1, 0, notice, COLS);
  attroff(A_REVERSE);
}

bool TerminalConsole::WaitForKey() {
  if (events_) return events_->WaitForKey() != Wake::kSignal;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

std::optional<std::string> TerminalConsole::ReadLine(std::string_view prompt) {
  WriteText(prompt, false);
  std::string line;
  // Show the cursor while the user types; hide it again on every way out.
  struct CursorShown {
    TerminalConsole& console;
    explicit CursorShown(TerminalConsole& c) : console(c) {
      console.cursorShown_ = gActive == &console && curs_set(1) != ERR;
    }
    ~CursorShown() {
      if (console.cursorShown_ && gActive == &console) curs_set(0);
      console.cursorShown_ = false;
    }
  } cursor(*this);
  constexpr char kBackspace = 0x08, kEnter = 0x0D, kLineFeed = 0x0A, kKillLine = 0x15;
  while (true) {
    Present();
    wint_t code = 0;
    int status;
    while (gActive == this && (status = get_wch(&code)) != ERR) {
      if (status == KEY_CODE_YES && code == KEY_RESIZE) {
        Redraw();
        continue;
      }
      const std::string key = KeyText(status == KEY_CODE_YES, code, utf8_);
      if (key.size() != 1) continue;
      const char c = key[0];
      if (c == kEnter || c == kLineFeed) {
        model_.Write("", true);
        Present();
        return line;
      }
      const int count = c == kBackspace ? 1 : c == kKillLine ? static_cast<int>(line.size()) : 0;
      for (int i = 0; i < count && !line.empty(); ++i) {
        line.pop_back();
        const int row = model_.CursorRow(), column = model_.CursorColumn() - 1;
        model_.MoveCursor(row, column);
        model_.Write(" ", false);
        model_.MoveCursor(row, column);
      }
      if (static_cast<unsigned char>(c) >= 0x20) {
        line.push_back(c);
        model_.Write(std::string_view(&c, 1), false);
      }
    }
    Present();
    if (!WaitForKey()) return std::nullopt;
  }
}

}  // namespace platform
