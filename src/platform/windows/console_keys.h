// The keyboard on a Windows console: input records turned into the texts a
// PC keyboard gives.
//
// How this works: the console's input handle holds input records (keys,
// window size changes, focus and mouse events). ConsoleInput takes every
// record that waits, without blocking, and keeps the texts of the keys in a
// queue; a WINDOW_BUFFER_SIZE_EVENT runs the resize hook (the screen is
// drawn again). KeyTextFor gives the text of one key record: function and
// cursor keys by their virtual-key codes (VK_F1 is "\0;", VK_F2 "\0<", as
// the PC's scan codes 59 and 60), Escape by VK_ESCAPE (its character may
// arrive as 0), Enter as character 13, Backspace as 8, and any other key by
// its character in code page 437; key releases, and keys that have no text
// (Shift, a character code page 437 lacks), give nothing. Ctrl-C never
// arrives as a key: the console's processed input turns it into a control
// event (win_events.h).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/keyboard.h"

namespace platform {

// The text of a key record, empty when it gives none; a key held down gives
// its text once for each repeat.
std::string KeyTextFor(const KEY_EVENT_RECORD& key);

class ConsoleInput {
 public:
  // `input` is the console's input handle; it must outlive this object.
  explicit ConsoleInput(HANDLE input) : input_(input) {}

  // Runs `hook` when the console reports a new size.
  void OnResize(std::function<void()> hook) { onResize_ = std::move(hook); }

  // Takes one record (already read from the console, or made by a test).
  void Take(const INPUT_RECORD& record);
  // Takes every record that waits, without blocking.
  void ReadWaiting();
  // The next key's text; nothing when no key waits (after ReadWaiting).
  std::optional<std::string> NextKey();
  bool KeysQueued() const { return !keys_.empty(); }
  HANDLE Handle() const { return input_; }

 private:
  HANDLE input_;
  std::deque<std::string> keys_;
  std::function<void()> onResize_;
};

class ConsoleKeyboard : public Keyboard {
 public:
  explicit ConsoleKeyboard(ConsoleInput& input) : input_(input) {}
  std::string PollKey() override;

 private:
  ConsoleInput& input_;
};

}  // namespace platform
