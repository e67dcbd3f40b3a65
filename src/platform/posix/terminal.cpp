#include "platform/posix/terminal.h"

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
#include "platform/posix/posix_events.h"
#include "platform/posix/terminal_codes.h"

namespace platform {

using namespace terminal_codes;

namespace {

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

namespace terminal_codes {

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

bool HasCapability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

// A terminfo string capability, empty when the terminal lacks it.
std::string Capability(const char* name) {
  if (!HasCapability(name)) return {};
  return Sent(tigetstr(name));
}

std::string Parameterised(const char* name, int a, int b) {
  if (!HasCapability(name)) return {};
  const char* out = tparm(tigetstr(name), a, b, 0, 0, 0, 0, 0, 0, 0);
  return out ? Sent(out) : "";
}

}  // namespace terminal_codes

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

bool TerminalConsole::Active() const {
  return gActive == this;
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

}  // namespace platform
