// The console the program writes to: a ScreenModel plus the few operations
// that need the device itself (line input, the bell, bringing the device up
// to date with the model).
//
// The text and drawing operations are the model's and are the same on every
// device; a terminal and the in-memory test console differ only in ReadLine,
// Beep and Present.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/screen_model.h"

namespace platform {

class Console {
 public:
  virtual ~Console() = default;

  ScreenModel& Model() { return model_; }
  const ScreenModel& Model() const { return model_; }

  // Blank screen, cursor at row 1, column 1.
  void ClearScreen() { model_.Clear(); }
  // The 640x350 16-colour surface with its 80x25 grid; cleared, cursor home.
  void SetGraphicsScreen() { model_.Clear(); }
  void MoveCursor(int row, int column) { model_.MoveCursor(row, column); }
  void WriteText(std::string_view text, bool endLine) { model_.Write(text, endLine); }
  // A blank (or "-" when negative), the decimal digits, one trailing blank.
  void WriteNumber(std::int16_t value, bool endLine);
  void DrawCircle(int x, int y, int radius, int colour) { model_.DrawCircle(x, y, radius, colour); }
  void FloodFill(int x, int y, int colour) { model_.FloodFill(x, y, colour); }

  // Writes the prompt at the cursor, lets the user type and edit one line with
  // echo, and returns it without the Enter. Adds nothing to the prompt.
  // Nothing when the input was abandoned: the user pressed Escape, or a
  // termination signal arrived (the Events then report it).
  virtual std::optional<std::string> ReadLine(std::string_view prompt) = 0;
  virtual void Beep() = 0;
  // Sends the device what changed in the model since the last call.
  virtual void Present() = 0;

  // While ReadLine runs, the extended keys (F1, F2, ...), which the line
  // leaves alone, go to `hook`; whatever it writes, the cursor then goes
  // back behind the answer.
  void WhenOtherKey(std::function<void(std::string_view key)> hook) { otherKey_ = std::move(hook); }

 protected:
  // ReadLine on a device: the prompt and the typed line through a
  // LineEditor, extended keys to the WhenOtherKey hook, keys from `nextKey`
  // (nothing when none waits) and the device shown before each wait for more (`waitForKey`: false
  // when a termination signal came instead). `cursorShown` is true while the user types, and false
  // again before the last frame and on every way out.
  std::optional<std::string> EditLine(std::string_view prompt, bool& cursorShown,
                                      const std::function<std::optional<std::string>()>& nextKey,
                                      const std::function<bool()>& waitForKey);

  ScreenModel model_;

 private:
  std::function<void(std::string_view key)> otherKey_;
};

}  // namespace platform
