// The port prompt's line input, on the screen model: the prompt, then the
// answer as it is typed, with Backspace, Ctrl-U, Enter and Escape.
//
// How this works: the caller feeds each key text (platform/keyboard.h) to
// Key and shows the model; the model's cursor is where the terminal shows its
// cursor, behind the answer. An answer that no longer fits on the row (a
// /dev/serial/by-id/... path) scrolls within it: the row shows the answer's
// tail in the columns from the prompt's end to column 79, and the cursor
// stays in column 80, a cell of its own that is never written. Backspace
// scrolls back. What the row shows when Enter finishes is what stays there.
#pragma once

#include <string>
#include <string_view>

#include "platform/screen_model.h"

namespace platform {

class LineEditor {
 public:
  enum class Result {
    kGoingOn,    // the line is still being typed
    kDone,       // Enter: Line() is the answer
    kAbandoned,  // Escape
  };

  // Writes the prompt at the model's cursor, as WriteText without end of line.
  LineEditor(ScreenModel& model, std::string_view prompt);

  // One key: a printable code page 437 byte (0x20 and above) is added and
  // shown; Backspace (8) removes the last one; Ctrl-U (0x15) removes all;
  // Enter (13 or 10) finishes, the cursor going to column 1 of the next row
  // as after WriteText with end of line; Escape abandons. Other keys, the
  // extended ones among them, do nothing. Once finished or abandoned, keys
  // change nothing and give the same result again.
  Result Key(std::string_view keyText);

  // The answer typed so far.
  const std::string& Line() const { return line_; }

  // The last column the answer is written in; the cursor's cell follows it.
  static constexpr int kLastAnswerColumn = ScreenModel::kColumns - 1;

 private:
  void Show();

  ScreenModel& model_;
  int row_;
  int firstColumn_;  // of the answer: behind the prompt
  int width_;        // cells the answer may use, 0 when the prompt leaves none
  int shown_ = 0;    // cells the answer uses now
  std::string line_;
  Result result_ = Result::kGoingOn;
};

}  // namespace platform
