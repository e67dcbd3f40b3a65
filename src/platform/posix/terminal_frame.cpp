// The screen side of the terminal: the cells the screen model marks as
// changed, turned into one frame of terminfo sequences.
#include <algorithm>
#include <climits>
#include <cwchar>

#include "platform/cell_art.h"
#include "platform/posix/terminal.h"
#include "platform/posix/terminal_codes.h"
#include "platform/utf8.h"

namespace platform {

using namespace terminal_codes;

int TerminalConsole::TerminalRow(int row, int* shift) const {
  *shift = 0;
  const bool promptRow = cursorShown_ && row == model_.CursorRow();
  // The row the user types in shows its cursor, however narrow the terminal.
  if (promptRow) *shift = std::max(0, model_.CursorColumn() - std::max(visibleColumns_, 1));
  // Below what fits, it takes the last row, and the size notice the row
  // above.
  const bool promptBelow = cursorShown_ && model_.CursorRow() > visibleRows_;
  const int shownRows = promptBelow ? std::min(visibleRows_, rows_ - 2) : visibleRows_;
  if (row >= 1 && row <= shownRows) return row - 1;
  if (promptRow && promptBelow && rows_ >= 1) return rows_ - 1;
  return -1;
}

void TerminalConsole::Draw(bool everything) {
  if (everything) {
    redrawAll_ = false;
    // Cleared in the terminal's own colours: what lies beyond the screen
    // keeps them.
    SetAttributes(0);
    Erase();
    promptShift_ = 0;
    promptY_ = cursorShown_ ? TerminalRow(model_.CursorRow(), &promptShift_) : -1;
    promptDisplaced_ = promptY_ >= 0 && (promptY_ != model_.CursorRow() - 1 || promptShift_ != 0);
  }
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    if (!everything && !model_.RowMarked(row)) continue;
    int shift = 0;
    const int y = TerminalRow(row, &shift);
    if (y < 0) continue;
    for (int column = 1; column <= ScreenModel::kColumns; ++column)
      if (everything || model_.Marked(row, column)) DrawCell(row, column, y, shift);
  }
  if (everything && tooSmall_) DrawSizeNotice(promptY_ == rows_ - 1 ? rows_ - 2 : rows_ - 1);
  model_.ClearMarks();
  const int shown = cursorShown_ ? 1 : 0;
  if (cursorDrawn_ != shown) {
    pending_ += cursorShown_ ? type_.cnorm : type_.civis;
    cursorDrawn_ = shown;
  }
  int shift = 0;
  const int y = cursorShown_ ? TerminalRow(model_.CursorRow(), &shift) : -1;
  if (y >= 0) {
    const int column = std::clamp(model_.CursorColumn() - shift, 1, std::max(visibleColumns_, 1));
    MoveTo(y, column - 1);
  }
}

void TerminalConsole::Erase() {
  if (!type_.clear.empty()) {
    pending_ += type_.clear;
    atY_ = atX_ = 0;
    return;
  }
  // No clear: blank from the top left, and never take the cursor to be
  // anywhere it was not sent.
  if (!type_.ed.empty()) {
    MoveTo(0, 0);
    pending_ += type_.ed;
    return;
  }
  for (int y = 0; y < rows_; ++y) {
    MoveTo(y, 0);
    if (!type_.el.empty()) {
      pending_ += type_.el;
      continue;
    }
    const bool last = y == rows_ - 1;
    pending_.append(static_cast<std::size_t>(columns_ - (last && lastCellScrolls_ ? 1 : 0)), ' ');
    atY_ = atX_ = -1;
  }
}

void TerminalConsole::MoveTo(int y, int x) {
  if (atY_ == y && atX_ == x) return;
  if (y >= 0 && y < ScreenModel::kRows && x >= 0 && x < ScreenModel::kColumns) {
    std::string& move = moves_[static_cast<std::size_t>(y * ScreenModel::kColumns + x)];
    if (move.empty()) move = Expand(type_.cup, y, x);
    pending_ += move;
  } else {
    pending_ += Expand(type_.cup, y, x);
  }
  atY_ = y;
  atX_ = x;
}

void TerminalConsole::SetAttributes(int attributes) {
  if (attributes == attributes_) return;
  auto& [known, sequence] = attributeSequences_[static_cast<std::size_t>(attributes)];
  if (!known) {
    // Without sgr0, the colours are reset with op, and neither bold nor
    // reverse video is used (nothing could turn them off).
    sequence = canReset_ ? type_.sgr0 : colours_ ? type_.op : "";
    if (attributes & kColoured) {
      const int fg = attributes & 15, bg = (attributes >> 4) & 15;
      const int bold = canReset_ && !brightColours_ && fg >= 8;
      sequence += Expand(type_.setaf, brightColours_ ? TerminalColour(fg) : TerminalColour(fg) & 7);
      sequence += Expand(type_.setab, TerminalColour(bg) & 7);
      if (bold) sequence += type_.bold;
    }
    if (attributes & kReverse && canReset_) sequence += type_.rev;
    known = true;
  }
  pending_ += sequence;
  attributes_ = attributes;
}

void TerminalConsole::Put(std::string_view bytes, int y, int x, int attributes) {
  // A terminal that scrolls when its last cell is written keeps that cell
  // blank.
  if (lastCellScrolls_ && y == rows_ - 1 && x == columns_ - 1) return;
  MoveTo(y, x);
  SetAttributes(attributes);
  pending_ += bytes;
  atX_ = x + 1;
  // Past the last column the terminal's cursor is not known.
  if (atX_ >= columns_) atY_ = atX_ = -1;
}

std::string TerminalConsole::Encode(char32_t codePoint, char fallback) const {
  if (codePoint < 0x80) return std::string(1, static_cast<char>(codePoint));
  if (utf8_) return EncodeUtf8(codePoint);
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(codePoint), &state);
  if (n == static_cast<std::size_t>(-1) || n == 0) return std::string(1, fallback);
  return std::string(bytes, n);
}

void TerminalConsole::DrawCell(int row, int column, int y, int shift) {
  const int x = column - 1 - shift;
  if (x < 0 || x >= visibleColumns_) return;
  const unsigned char g = model_.Glyph(row, column);
  if (BlankGlyph(g) && model_.CellHasPixels(row, column)) {
    const CellArt art = CellPixelArt(model_, row, column, cellGlyphs_);
    Put(Encode(art.glyph, art.ascii), y, x, colours_ ? kColoured | art.colour | (kBlack << 4) : 0);
    return;
  }
  Put(glyphs_[g], y, x, colours_ ? kColoured | kTextColour | (kBlack << 4) : 0);
}

void TerminalConsole::DrawSizeNotice(int y) {
  if (y < 0 || columns_ < 1) return;
  const int width = lastCellScrolls_ && y == rows_ - 1 ? columns_ - 1 : columns_;
  const std::string notice = SizeNotice(columns_, rows_, width, "terminal");
  const int attributes = kReverse | (colours_ ? kColoured | kTextColour | (kBlack << 4) : 0);
  for (std::size_t i = 0; i < notice.size(); ++i)
    Put(std::string_view(&notice[i], 1), y, static_cast<int>(i), attributes);
}

}  // namespace platform
