/*
 * Keeps the whole typed answer in line_ while the row shows just the tail that fits. The
 * constructor writes the prompt and measures the room behind it; Key then edits line_ and has Show
 * redraw it, until Enter or Escape fixes the result.
 */
#include "platform/line_editor.h"

#include <algorithm>

#include "platform/keyboard.h"

namespace platform {

LineEditor::LineEditor(ScreenModel& model, std::string_view prompt)
    : model_(model), row_(model.CursorRow()) {
  model_.Write(prompt, false);
  firstColumn_ = model_.CursorColumn();
  // An answer starting in column 21 gets 79 - 21 + 1 = 59 cells.
  width_ = std::max(0, kLastAnswerColumn - firstColumn_ + 1);
}

LineEditor::Result LineEditor::Key(std::string_view keyText) {
  if (result_ != Result::kGoingOn || keyText.size() != 1) return result_;
  const char c = keyText[0];
  if (c == kCharEnter || c == kCharLineFeed) {
    model_.Write("", true);
    result_ = Result::kDone;
  } else if (c == kCharEscape) {
    result_ = Result::kAbandoned;
  } else if (c == kCharBackspace) {
    if (!line_.empty()) line_.pop_back();
    Show();
  } else if (c == kCharKillLine) {
    line_.clear();
    Show();
  } else if (static_cast<unsigned char>(c) >= 0x20) {
    line_.push_back(c);
    Show();
  }
  return result_;
}

// Writes the answer's tail that fits, blanks the cells it no longer uses and
// puts the cursor behind it.
void LineEditor::Show() {
  const int count = std::min(static_cast<int>(line_.size()), width_);
  if (count > 0 || shown_ > 0) {
    std::string cells = line_.substr(line_.size() - count);
    // Going from 5 cells to 4 appends one blank, which wipes the old last character.
    if (shown_ > count) cells.append(shown_ - count, ' ');
    model_.MoveCursor(row_, firstColumn_);
    model_.Write(cells, false);
  }
  shown_ = count;
  model_.MoveCursor(row_, firstColumn_ + count);
}

}  // namespace platform
