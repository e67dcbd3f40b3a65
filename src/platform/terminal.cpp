#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/device_error.h"
#include "platform/posix_events.h"

namespace platform {
namespace {

constexpr int kMinRows = 23;  // rows 24 and 25 are never written
constexpr int kMinColumns = ScreenModel::kColumns;
constexpr int kTextColour = 7;  // light grey
constexpr int kBlack = 0;

// Attributes of a cell: the colours (foreground in bits 0 to 3, background
// in bits 4 to 7) when kColoured is set, and reverse video.
constexpr int kColoured = 1 << 8;
constexpr int kReverse = 1 << 9;
static_assert((kColoured | kReverse | 0xFF) < (1 << 10),
              "attribute sequences are kept for 10 bits");

// How long Restore() lets a terminal that reads take the last bytes.
constexpr auto kLeaveTimeout = std::chrono::milliseconds(250);

// Terminal types that can run the program, for the messages.
constexpr const char* kTermAdvice =
    "set TERM to the terminal's type, such as xterm-256color, linux or vt100";

static_assert(sizeof(wchar_t) >= 4, "code points are converted as wchar_t");

TerminalConsole* gActive = nullptr;

// Ctrl-Z: ncurses' handler ends the session, stops the program and starts
// the session again once it continues; the handler around it puts the
// colours back first (ncurses does not know of them) and asks for the whole
// screen afterwards (ncurses brings back a blank one): it notes the return
// and raises SIGWINCH, which wakes the program's wait and makes ncurses
// report a resize, since the size may also have changed meanwhile.
struct sigaction gOldSuspend;
bool gSuspendWrapped = false;
volatile std::sig_atomic_t gResumed = 0;
int gSuspendFd = -1;
char gPlainAttributes[64];
std::size_t gPlainAttributesLength = 0;

extern "C" void OnSuspend(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (gSuspendFd >= 0 && gPlainAttributesLength > 0) {
    [[maybe_unused]] const ssize_t n = write(gSuspendFd, gPlainAttributes, gPlainAttributesLength);
  }
  if (gOldSuspend.sa_flags & SA_SIGINFO) {
    if (gOldSuspend.sa_sigaction) gOldSuspend.sa_sigaction(signo, info, context);
  } else if (gOldSuspend.sa_handler != SIG_DFL && gOldSuspend.sa_handler != SIG_IGN &&
             gOldSuspend.sa_handler != nullptr) {
    gOldSuspend.sa_handler(signo);
  }
  gResumed = 1;
  raise(SIGWINCH);
  errno = savedErrno;
}

// The terminal colour of PC colour `c`: the PC counts blue, green, red from
// bit 0, terminals red, green, blue.
int TerminalColour(int c) {
  return (c & 8) | ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2);
}

bool BlankGlyph(unsigned char g) {
  return g == 0x00 || g == 0x20 || g == 0xFF;
}

std::string Utf8(char32_t c) {
  char bytes[3];
  std::size_t n = 0;
  if (c < 0x80) {
    bytes[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return std::string(bytes, n);
}

// What tputs() sends goes here.
std::string* gTputsOut = nullptr;

extern "C" int AppendByte(int c) {
  gTputsOut->push_back(static_cast<char>(c));
  return c;
}

// A capability's string as it is sent: tputs() takes its padding out.
std::string Sent(const char* s) {
  std::string out;
  gTputsOut = &out;
  tputs(s, 1, AppendByte);
  gTputsOut = nullptr;
  return out;
}

bool HasCapability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

// A terminfo string capability, empty when the terminal lacks it.
std::string Capability(const char* name) {
  if (!HasCapability(name)) return {};
  return Sent(tigetstr(name));
}

std::string Parameterised(const char* name, int a, int b = 0) {
  if (!HasCapability(name)) return {};
  const char* out = tparm(tigetstr(name), a, b, 0, 0, 0, 0, 0, 0, 0);
  return out ? Sent(out) : "";
}

// Checks TERM before the session starts, so that a terminal the program
// cannot use is left untouched.
void CheckTerminalType() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0')
    throw DeviceError(std::string("cannot start the terminal: TERM is not set; ") + kTermAdvice);
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) != OK)
    throw DeviceError(std::string("cannot start the terminal: unknown terminal type \"") + term +
                      "\" (no terminfo entry); " + kTermAdvice);
  const bool addressable = HasCapability("cup");
  del_curterm(cur_term);
  cur_term = nullptr;
  if (!addressable)
    throw DeviceError(std::string("cannot start the terminal: the terminal type \"") + term +
                      "\" cannot move the cursor; " + kTermAdvice);
}

}  // namespace

// --- Keys ------------------------------------------------------------------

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

// --- The session -------------------------------------------------------------

TerminalConsole::TerminalConsole() {
  if (gActive) throw DeviceError("cannot start the terminal: it is already in use");
  CheckTerminalType();
  haveModes_ = tcgetattr(STDIN_FILENO, &initialModes_) == 0;
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = std::strcmp(codeset, "UTF-8") == 0;
  // The C and POSIX locales name no character set: typed bytes beyond
  // ASCII mean nothing there.
  trustedInput_ = std::strcmp(codeset, "ANSI_X3.4-1968") != 0;

  // The frames go out on a descriptor of their own, so that making it
  // non-blocking leaves standard input and output as they are.
  if (const char* tty = ttyname(STDOUT_FILENO))
    outFd_ = open(tty, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ownOutFd_ = outFd_ >= 0;
  if (!ownOutFd_) {
    outFd_ = STDOUT_FILENO;
    outFlags_ = fcntl(outFd_, F_GETFL);
    if (outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_ | O_NONBLOCK);
  }

  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    const char* term = std::getenv("TERM");
    if (ownOutFd_) close(outFd_);
    if (haveModes_) tcsetattr(STDIN_FILENO, TCSANOW, &initialModes_);
    throw DeviceError(std::string("cannot start the terminal: unknown terminal type \"") +
                      (term ? term : "") + "\"; " + kTermAdvice);
  }
  set_term(screen_);
  gActive = this;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(50);
  curs_set(0);
  // ncurses' own start: the alternate screen, cleared; from here on it
  // draws nothing, and stdscr stays untouched so that reading keys never
  // refreshes it.
  refresh();
  // Ctrl-S and Ctrl-Q are keys: output flow control could stop every write
  // to the terminal. ncurses keeps these settings across Ctrl-Z.
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }

  const int colourCount = tigetnum("colors");
  colours_ = has_colors() && colourCount >= 8 && HasCapability("setaf") && HasCapability("setab");
  brightColours_ = colourCount >= 16;
  lastCellScrolls_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  for (int b = 0; b < 256; ++b) {
    const auto g = static_cast<unsigned char>(b);
    if (utf8_) {
      glyphs_[b] = Utf8(Cp437ToUnicode(g));
    } else if (BlankGlyph(g)) {
      glyphs_[b].assign(1, ' ');
    } else {
      glyphs_[b] = Encode(Cp437ToUnicode(g), g >= 0x20 && g < 0x7F ? static_cast<char>(g) : '?');
    }
  }

  clear_ = Capability("clear");
  cursorVisible_ = Capability("cnorm");
  cursorInvisible_ = Capability("civis");
  std::string plain = Capability("sgr0");
  if (colours_) plain += Capability("op");
  if (plain.size() <= sizeof gPlainAttributes) {
    std::memcpy(gPlainAttributes, plain.data(), plain.size());
    gPlainAttributesLength = plain.size();
  }
  gSuspendFd = outFd_;
  gResumed = 0;
  struct sigaction current {};
  if (sigaction(SIGTSTP, nullptr, &current) == 0 &&
      ((current.sa_flags & SA_SIGINFO)
           ? current.sa_sigaction != nullptr
           : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
    struct sigaction wrapper {};
    wrapper.sa_sigaction = OnSuspend;
    wrapper.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&wrapper.sa_mask);
    gOldSuspend = current;
    gSuspendWrapped = sigaction(SIGTSTP, &wrapper, nullptr) == 0;
  }
  cursorDrawn_ = 0;
  Redraw();
}

TerminalConsole::~TerminalConsole() {
  Restore();
  if (screen_) delscreen(screen_);
  screen_ = nullptr;
}

void TerminalConsole::Restore() noexcept {
  if (gActive != this) return;
  gActive = nullptr;
  if (gSuspendWrapped) sigaction(SIGTSTP, &gOldSuspend, nullptr);
  gSuspendWrapped = false;
  gSuspendFd = -1;
  // What ncurses' endwin sends, written here so that a terminal that does
  // not read cannot hold the program: plain attributes, the cursor shown,
  // the keypad back, the cursor on the last row, the normal screen.
  try {
    pending_ += Capability("sgr0");
    if (colours_) pending_ += Capability("op");
    pending_ += Capability("cnorm");
    pending_ += Capability("rmkx");
    pending_ += Parameterised("cup", std::max(LINES - 1, 0), 0);
    pending_ += Capability("rmcup");
  } catch (...) {
  }
  const auto deadline = std::chrono::steady_clock::now() + kLeaveTimeout;
  while (!Flush()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{outFd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  pending_.clear();
  // TCSANOW: TCSADRAIN (endwin's) would wait for a terminal that does not
  // read.
  if (haveModes_) tcsetattr(STDIN_FILENO, TCSANOW, &initialModes_);
  if (ownOutFd_) {
    close(outFd_);
  } else if (outFlags_ >= 0) {
    fcntl(outFd_, F_SETFL, outFlags_);
  }
  outFd_ = -1;
}

void TerminalConsole::RestoreActive() noexcept {
  if (gActive) gActive->Restore();
}

bool TerminalConsole::Flush() {
  while (!pending_.empty()) {
    const ssize_t n = write(outFd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // The terminal is gone (EIO after a hang-up): nothing will take it.
    pending_.clear();
  }
  return true;
}

void TerminalConsole::Beep() {
  if (gActive != this) return;
  const std::string signal = Capability("bel");
  pending_ += signal.empty() ? "\a" : signal;
  Flush();
}

void TerminalConsole::Redraw() {
  if (gActive != this) return;
  redrawAll_ = true;
  Present();
}

void TerminalConsole::Present() {
  if (gActive != this) return;
  if (gResumed) {
    // Back from Ctrl-Z: ncurses has cleared the screen and hidden the cursor.
    gResumed = 0;
    redrawAll_ = true;
    atY_ = atX_ = attributes_ = cursorDrawn_ = -1;
  }
  // The terminal has not taken the last frame yet: the marks wait for the
  // next one.
  if (!Flush()) return;
  const int cursorY = std::clamp(model_.CursorRow(), 1, std::max(visibleRows_, 1)) - 1;
  const int cursorX = std::clamp(model_.CursorColumn(), 1, std::max(visibleColumns_, 1)) - 1;
  const bool cursorMoved = cursorShown_ && (atY_ != cursorY || atX_ != cursorX);
  if (!redrawAll_ && !model_.AnyMarked() && cursorDrawn_ == (cursorShown_ ? 1 : 0) && !cursorMoved)
    return;
  Draw(redrawAll_);
  Flush();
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

// --- Reading keys --------------------------------------------------------------

std::optional<std::string> TerminalConsole::NextKey() {
  if (gActive != this) return std::nullopt;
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
