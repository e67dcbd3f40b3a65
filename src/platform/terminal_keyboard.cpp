#include "platform/terminal_keyboard.h"

#include <ncurses.h>

#include "platform/cp437.h"
#include "platform/terminal_console.h"

namespace platform {
namespace {

// PC scan codes of the extended keys the terminal can report.
struct ScanCode {
  int key;
  int scan;
};
constexpr ScanCode kScanCodes[] = {
    {KEY_HOME, 71},  {KEY_UP, 72},  {KEY_PPAGE, 73},  {KEY_LEFT, 75},
    {KEY_RIGHT, 77}, {KEY_END, 79}, {KEY_DOWN, 80},   {KEY_NPAGE, 81},
    {KEY_IC, 82},    {KEY_DC, 83},  {KEY_F(11), 133}, {KEY_F(12), 134},
};

constexpr char kBackspace = 0x08;
constexpr char kEnter = 0x0D;

}  // namespace

std::string KeyText(bool isKeyCode, wint_t code, bool utf8) {
  if (isKeyCode) {
    const int key = static_cast<int>(code);
    if (key >= KEY_F(1) && key <= KEY_F(10)) return ExtendedKey(kScanF1 + (key - KEY_F(1)));
    if (key == KEY_BACKSPACE) return std::string(1, kBackspace);
    if (key == KEY_ENTER) return std::string(1, kEnter);
    for (const ScanCode& s : kScanCodes)
      if (s.key == key) return ExtendedKey(s.scan);
    return {};
  }
  // The terminal's erase key sends DEL; the PC's Backspace is character 8.
  if (code == 0x7F) return std::string(1, kBackspace);
  if (code < 0x20) return std::string(1, static_cast<char>(code));
  if (code >= 0x80 && !utf8) return {};
  const auto byte = Cp437FromUnicode(static_cast<char32_t>(code));
  if (!byte || *byte < 0x20) return {};
  return std::string(1, static_cast<char>(*byte));
}

bool TerminalKeyboard::DropSequence() {
  wint_t code = 0;
  if (get_wch(&code) == ERR) return false;
  if (code != '[' && code != 'O') return true;  // Alt with a key: both dropped
  const bool csi = code == '[';
  // CSI: parameters and intermediates, then one final byte 0x40 to 0x7E.
  // SS3: one byte.
  while (get_wch(&code) != ERR) {
    if (!csi || (code >= 0x40 && code <= 0x7E)) break;
  }
  return true;
}

std::string TerminalKeyboard::PollKey() {
  while (true) {
    wint_t code = 0;
    const int status = get_wch(&code);
    if (status == ERR) return {};
    if (status == KEY_CODE_YES && code == KEY_RESIZE) {
      console_.Redraw();
      continue;
    }
    if (status == OK && code == 0x1B && DropSequence()) continue;
    std::string text = KeyText(status == KEY_CODE_YES, code, console_.Utf8());
    if (!text.empty()) return text;
  }
}

}  // namespace platform
