// The screen side of the terminal: the cells the screen model marks as
// changed, turned into one frame of terminfo sequences.
#include <ncurses.h>

#include <algorithm>
#include <climits>
#include <cwchar>

#include "platform/cell_art.h"
#include "platform/posix/terminal.h"
#include "platform/posix/terminal_codes.h"

namespace platform {

using namespace terminal_codes;

// (term.h makes a macro of "columns".)
std::string SizeNotice(int terminalColumns, int terminalRows, int width) {
  if (width <= 0) return {};
  const std::string have = std::to_string(terminalColumns) + "x" + std::to_string(terminalRows);
  const std::string need = std::to_string(kMinColumns) + "x" + std::to_string(kMinRows);
  const std::string wordings[] = {
      "nmeawatch needs " + need + ", terminal is " + have + "; Esc ends the program",
      "nmeawatch needs " + need + ", terminal is " + have + "; Esc quits",
      "needs " + need + ", is " + have + "; Esc quits",
      need + " needed; Esc quits",
      "Esc quits",
  };
  for (const std::string& w : wordings)
    if (static_cast<int>(w.size()) <= width) return w;
  return std::string("Esc quits").substr(0, static_cast<std::size_t>(width));
}

void TerminalConsole::Draw(bool everything) {
  if (everything) {
    redrawAll_ = false;
    tooSmall_ = COLS < kMinColumns || LINES < kMinRows;
    visibleColumns_ = std::min(COLS, ScreenModel::kColumns);
    // A terminal too small leaves its last row for the notice; a tall one
    // still shows no more than the model's rows.
    visibleRows_ = std::clamp(tooSmall_ ? LINES - 1 : LINES, 0, ScreenModel::kRows);
    // Cleared in the terminal's own colours: what lies beyond the screen
    // keeps them.
    SetAttributes(0);
    pending_ += clear_;
    atY_ = atX_ = 0;
  }
  for (int row = 1; row <= visibleRows_; ++row) {
    if (!everything && !model_.RowMarked(row)) continue;
    for (int column = 1; column <= visibleColumns_; ++column)
      if (everything || model_.Marked(row, column)) DrawCell(row, column);
  }
  if (everything && tooSmall_) DrawSizeNotice();
  model_.ClearMarks();
  const int shown = cursorShown_ ? 1 : 0;
  if (cursorDrawn_ != shown) {
    pending_ += cursorShown_ ? cursorVisible_ : cursorInvisible_;
    cursorDrawn_ = shown;
  }
  if (cursorShown_) {
    const int row = std::clamp(model_.CursorRow(), 1, std::max(visibleRows_, 1));
    const int column = std::clamp(model_.CursorColumn(), 1, std::max(visibleColumns_, 1));
    MoveTo(row - 1, column - 1);
  }
}

void TerminalConsole::MoveTo(int y, int x) {
  if (atY_ == y && atX_ == x) return;
  if (y >= 0 && y < ScreenModel::kRows && x >= 0 && x < ScreenModel::kColumns) {
    std::string& move = moves_[static_cast<std::size_t>(y * ScreenModel::kColumns + x)];
    if (move.empty()) move = Parameterised("cup", y, x);
    pending_ += move;
  } else {
    pending_ += Parameterised("cup", y, x);
  }
  atY_ = y;
  atX_ = x;
}

void TerminalConsole::SetAttributes(int attributes) {
  if (attributes == attributes_) return;
  auto& [known, sequence] = attributeSequences_[static_cast<std::size_t>(attributes)];
  if (!known) {
    sequence = Capability("sgr0");
    if (attributes & kColoured) {
      const int fg = attributes & 15, bg = (attributes >> 4) & 15;
      const int bold = !brightColours_ && fg >= 8;
      sequence +=
          Parameterised("setaf", brightColours_ ? TerminalColour(fg) : TerminalColour(fg) & 7);
      sequence += Parameterised("setab", TerminalColour(bg) & 7);
      if (bold) sequence += Capability("bold");
    }
    if (attributes & kReverse) sequence += Capability("rev");
    known = true;
  }
  pending_ += sequence;
  attributes_ = attributes;
}

void TerminalConsole::Put(std::string_view bytes, int y, int x, int attributes) {
  // A terminal that scrolls when its last cell is written keeps that cell
  // blank.
  if (lastCellScrolls_ && y == LINES - 1 && x == COLS - 1) return;
  MoveTo(y, x);
  SetAttributes(attributes);
  pending_ += bytes;
  atX_ = x + 1;
  // Past the last column the terminal's cursor is not known.
  if (atX_ >= COLS) atY_ = atX_ = -1;
}

std::string TerminalConsole::Encode(char32_t codePoint, char fallback) const {
  if (codePoint < 0x80) return std::string(1, static_cast<char>(codePoint));
  if (utf8_) return Utf8(codePoint);
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(codePoint), &state);
  if (n == static_cast<std::size_t>(-1) || n == 0) return std::string(1, fallback);
  return std::string(bytes, n);
}

void TerminalConsole::DrawCell(int row, int column) {
  const unsigned char g = model_.Glyph(row, column);
  if (BlankGlyph(g) && model_.CellHasPixels(row, column)) {
    const CellArt art = CellPixelArt(model_, row, column);
    Put(Encode(art.glyph, art.ascii), row - 1, column - 1,
        colours_ ? kColoured | art.colour | (kBlack << 4) : 0);
    return;
  }
  Put(glyphs_[g], row - 1, column - 1, colours_ ? kColoured | kTextColour | (kBlack << 4) : 0);
}

void TerminalConsole::DrawSizeNotice() {
  if (LINES < 1 || COLS < 1) return;
  const int width = lastCellScrolls_ ? COLS - 1 : COLS;
  const std::string notice = SizeNotice(COLS, LINES, width);
  const int attributes = kReverse | (colours_ ? kColoured | kTextColour | (kBlack << 4) : 0);
  for (std::size_t i = 0; i < notice.size(); ++i)
    Put(std::string_view(&notice[i], 1), LINES - 1, static_cast<int>(i), attributes);
}

}  // namespace platform
