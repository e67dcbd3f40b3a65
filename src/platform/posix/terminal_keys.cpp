// The keyboard side of the terminal: ncurses' key codes turned into the
// texts a PC keyboard gives, sequences it does not know dropped, and the
// port prompt's line input.
#include <ncurses.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cp437.h"
#include "platform/posix/posix_events.h"
#include "platform/posix/terminal.h"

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
constexpr char kLineFeed = 0x0A;
constexpr char kKillLine = 0x15;
constexpr wint_t kEsc = 0x1B;

}  // namespace

std::string KeyText(bool isKeyCode, wint_t code, bool trusted) {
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
  if (code >= 0x80 && !trusted) return {};
  const auto byte = Cp437FromUnicode(static_cast<char32_t>(code));
  if (!byte || *byte < 0x20) return {};
  return std::string(1, static_cast<char>(*byte));
}

// --- Reading keys --------------------------------------------------------------

std::optional<std::string> TerminalConsole::NextKey() {
  if (!Active()) return std::nullopt;
  // The last wait returned for the serial port alone: no key and no resize
  // can be waiting, and asking ncurses would cost a poll.
  if (keysIdle_ && events_ && !events_->KeysMayWait()) return std::nullopt;
  wint_t code = 0;
  const int status = get_wch(&code);
  if (status == ERR) {
    keysIdle_ = true;
    return std::nullopt;
  }
  keysIdle_ = false;
  if (status == KEY_CODE_YES && code == KEY_RESIZE) {
    // ncurses resized its windows; they stay untouched, or the next read
    // would draw them over the screen.
    untouchwin(stdscr);
    Redraw();
    return std::string();
  }
  if (status == OK && code == kEsc) return AfterEscape();
  return KeyText(status == KEY_CODE_YES, code, trustedInput_);
}

std::string TerminalConsole::AfterEscape() {
  wint_t code = 0;
  const int status = get_wch(&code);
  if (status == ERR) return std::string(kKeyEscape);
  if (status == KEY_CODE_YES && code == KEY_RESIZE) {
    untouchwin(stdscr);
    Redraw();
    return std::string(kKeyEscape);
  }
  // Escape twice: one press of the Escape key.
  if (status == OK && code == kEsc) return std::string(kKeyEscape);
  if (status != OK || (code != '[' && code != 'O')) return {};  // Alt with a key
  const bool csi = code == '[';
  // CSI: parameters and intermediates, then one final byte 0x40 to 0x7E.
  // SS3: one byte.
  int next;
  while ((next = get_wch(&code)) != ERR) {
    if (next != OK || !csi || (code >= 0x40 && code <= 0x7E)) break;
  }
  return {};
}

std::string TerminalKeyboard::PollKey() {
  while (std::optional<std::string> key = console_.NextKey())
    if (!key->empty()) return *key;
  return {};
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
    explicit CursorShown(TerminalConsole& c) : console(c) { console.cursorShown_ = true; }
    ~CursorShown() { console.cursorShown_ = false; }
  } cursor(*this);
  while (true) {
    Present();
    while (std::optional<std::string> key = NextKey()) {
      if (*key == kKeyEscape) return std::nullopt;
      if (key->size() != 1) continue;
      const char c = (*key)[0];
      if (c == kEnter || c == kLineFeed) {
        model_.Write("", true);
        cursorShown_ = false;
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
