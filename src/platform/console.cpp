/*
 * Formats numbers for the screen and runs the key loop behind line input, drawing through the
 * model and Present.
 */
#include "platform/console.h"

#include <string>

#include "platform/keyboard.h"
#include "platform/line_editor.h"

namespace platform {

void Console::WriteNumber(std::int16_t value, bool endLine) {
  std::string text = value < 0 ? "-" : " ";
  // Negating as int keeps the lowest value right: -32768 becomes 32768 and is written as "-32768
  // ", while 5 gives " 5 ".
  text += std::to_string(value < 0 ? -static_cast<int>(value) : static_cast<int>(value));
  text += ' ';
  WriteText(text, endLine);
}

std::optional<std::string> Console::EditLine(
    std::string_view prompt, bool& cursorShown,
    const std::function<std::optional<std::string>()>& nextKey,
    const std::function<bool()>& waitForKey) {
  LineEditor editor(model_, prompt);
  // The destructor clears the caller's flag on every return and on exceptions too.
  struct Shown {
    bool& shown;
    explicit Shown(bool& s) : shown(s) { shown = true; }
    ~Shown() { shown = false; }
  } cursor(cursorShown);
  while (true) {
    Present();
    while (std::optional<std::string> key = nextKey()) {
      switch (editor.Key(*key)) {
        case LineEditor::Result::kGoingOn:
          if (otherKey_ && IsExtendedKey(*key)) {
            // The hook may write elsewhere on the screen, so the cursor position is saved first.
            const int row = model_.CursorRow(), column = model_.CursorColumn();
            otherKey_(*key);
            model_.MoveCursor(row, column);
          }
          break;
        case LineEditor::Result::kDone:
          // Cleared by hand because the destructor runs only after this last Present.
          cursorShown = false;
          Present();
          return editor.Line();
        case LineEditor::Result::kAbandoned:
          return std::nullopt;
      }
    }
    Present();
    if (!waitForKey()) return std::nullopt;
  }
}

}  // namespace platform
