/*
 * Turns console key records into the key texts the program reads, and queues them. ReadWaiting
 * drains the console in batches into Take, which queues the texts and runs the resize hook on the
 * spot, so asking for a key can also redraw the screen. NextKey hands out the oldest text and
 * reads the console only when the queue is empty.
 */
#include "platform/windows/console_keys.h"

#include "platform/cp437.h"

namespace platform {
namespace {

// PC scan codes of the extended keys beyond F1 to F10.
struct ScanCode {
  WORD virtualKey;
  int scan;
};
constexpr ScanCode kScanCodes[] = {
    {VK_HOME, 71}, {VK_UP, 72},   {VK_PRIOR, 73},  {VK_LEFT, 75},   {VK_RIGHT, 77}, {VK_END, 79},
    {VK_DOWN, 80}, {VK_NEXT, 81}, {VK_INSERT, 82}, {VK_DELETE, 83}, {VK_F11, 133},  {VK_F12, 134},
};

// Virtual keys are tested before the character, so a key whose character arrives as 0 still gives
// its text. VK_F3 is kScanF1 + 2.
std::string OneKey(const KEY_EVENT_RECORD& key) {
  const WORD vk = key.wVirtualKeyCode;
  if (vk >= VK_F1 && vk <= VK_F10) return ExtendedKey(kScanF1 + (vk - VK_F1));
  for (const ScanCode& s : kScanCodes)
    if (s.virtualKey == vk) return ExtendedKey(s.scan);
  if (vk == VK_ESCAPE) return std::string(kKeyEscape);
  if (vk == VK_RETURN) return std::string(1, kCharEnter);
  if (vk == VK_BACK) return std::string(1, kCharBackspace);
  const wchar_t ch = key.uChar.UnicodeChar;
  if (ch == 0) return {};
  // Ctrl with a letter: the control character, as a PC keyboard gives it.
  if (ch < 0x20) return std::string(1, static_cast<char>(ch));
  // Half of a surrogate pair: no character of code page 437.
  if (ch >= 0xD800 && ch <= 0xDFFF) return {};
  const std::optional<unsigned char> byte = Cp437FromUnicode(static_cast<char32_t>(ch));
  // A byte below 0x20 would read as a control key, so such a character gives nothing.
  if (!byte || *byte < 0x20) return {};
  return std::string(1, static_cast<char>(*byte));
}

}  // namespace

std::string KeyTextFor(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return {};
  const std::string one = OneKey(key);
  std::string text;
  for (WORD i = 0; i < (key.wRepeatCount == 0 ? 1 : key.wRepeatCount); ++i) text += one;
  return text;
}

void ConsoleInput::Take(const INPUT_RECORD& record) {
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    if (onResize_) onResize_();
    return;
  }
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return;
  const std::string one = OneKey(record.Event.KeyEvent);
  // PollKey uses the empty string for "no key", so an empty text must not enter the queue.
  if (one.empty()) return;
  const WORD repeats = record.Event.KeyEvent.wRepeatCount;
  for (WORD i = 0; i < (repeats == 0 ? 1 : repeats); ++i) keys_.push_back(one);
}

void ConsoleInput::ReadWaiting() {
  while (true) {
    DWORD waiting = 0;
    // ReadConsoleInputW blocks when nothing waits, hence the count first. With 100 records
    // waiting, one pass takes 64 and the next 36.
    if (!GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) return;
    INPUT_RECORD records[64];
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, records, 64, &read) || read == 0) return;
    for (DWORD i = 0; i < read; ++i) Take(records[i]);
  }
}

std::optional<std::string> ConsoleInput::NextKey() {
  if (keys_.empty()) ReadWaiting();
  if (keys_.empty()) return std::nullopt;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

std::string ConsoleKeyboard::PollKey() {
  std::optional<std::string> key = input_.NextKey();
  return key ? *key : std::string();
}

}  // namespace platform
