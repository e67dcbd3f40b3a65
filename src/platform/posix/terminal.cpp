#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/device_error.h"
#include "platform/posix/posix_events.h"
#include "platform/posix/terminal_codes.h"
#include "platform/utf8.h"

namespace platform {

using namespace terminal_codes;

namespace {

// Cancels a sequence the terminal has begun (ECMA-48 CAN): a terminal not
// in one ignores it.
constexpr char kCancel = 0x18;

static_assert(sizeof(wchar_t) >= 4, "code points are converted as wchar_t");

TerminalConsole* gActive = nullptr;

}  // namespace

bool LinuxConsole(std::string_view term) {
  return term == "linux" || term.starts_with("linux-");
}

namespace terminal_codes {

// The terminal colour of PC colour `c`: the PC counts blue, green, red from
// bit 0, terminals red, green, blue.
int TerminalColour(int c) {
  return (c & 8) | ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2);
}

bool BlankGlyph(unsigned char g) {
  return g == 0x00 || g == 0x20 || g == 0xFF;
}

}  // namespace terminal_codes

// --- The session -------------------------------------------------------------

TerminalConsole::TerminalConsole() : TerminalConsole(TerminalType::Load(std::getenv("TERM"))) {}

TerminalConsole::TerminalConsole(TerminalType type) : type_(std::move(type)) {
  if (gActive) throw DeviceError("cannot start the terminal: it is already in use");
  haveModes_ = tcgetattr(STDIN_FILENO, &initialModes_) == 0;
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = std::strcmp(codeset, "UTF-8") == 0;
  keys_ = KeyReader(KeyReader::LocaleCharset());
  escapeTimeMs_ = KeyReader::EscapeTimeMs(std::getenv("ESCDELAY"));
  for (const auto& [bytes, text] : type_.keys) keys_.AddSequence(bytes, text);
  if (LinuxConsole(type_.name)) cellGlyphs_ = CellGlyphs::kBlocksOnly;

  // The frames go out on a descriptor of their own, so that making it
  // non-blocking leaves standard input and output as they are.
  if (const char* tty = ttyname(STDOUT_FILENO))
    ownOutFd_.Reset(open(tty, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (ownOutFd_) {
    outFd_ = ownOutFd_.Get();
  } else {
    outFd_ = STDOUT_FILENO;
    outFlags_ = fcntl(outFd_, F_GETFL);
    if (outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_ | O_NONBLOCK);
  }

  canReset_ = !type_.sgr0.empty();
  // Colours that cannot be reset would stay after the program.
  colours_ = type_.colors >= 8 && !type_.setaf.empty() && !type_.setab.empty() &&
             (canReset_ || !type_.op.empty());
  brightColours_ = type_.colors >= 16;
  plain_ = type_.sgr0;
  if (colours_) plain_ += type_.op;
  lastCellScrolls_ = type_.am && !type_.xenl;
  for (int b = 0; b < 256; ++b) {
    const auto g = static_cast<unsigned char>(b);
    if (utf8_) {
      glyphs_[b] = EncodeUtf8(Cp437ToUnicode(g));
    } else if (BlankGlyph(g)) {
      glyphs_[b].assign(1, ' ');
    } else {
      glyphs_[b] = Encode(Cp437ToUnicode(g), AsciiFallback(Cp437ToUnicode(g)));
    }
  }

  // What the session sends on entering and on leaving: the alternate
  // screen and keypad transmit; on leaving plain attributes, the cursor
  // shown, and the normal screen.
  // Plain attributes first: a terminal that saves them with the screen
  // (xterm's 1049) gives them back when the screen is left.
  enter_ = plain_ + type_.smcup + type_.smkx;
  leave_ = plain_ + type_.cnorm + type_.rmkx;
  bell_ = type_.bel.empty() ? "\a" : type_.bel;
  gActive = this;
  Enter();
}

TerminalConsole::~TerminalConsole() {
  Restore();
}

void TerminalConsole::UseEvents(PosixEvents& events) {
  events_ = &events;
  events.WhenOutputWaits([this] { return WaitingOutputFd(); });
  events.WhenKeysWait([this] { return KeysWaitMs(); });
  events.WhenTerminalAway([this] { return away_; });
  events.WhenTerminalSignalled([this, &events](const Signals::Events& e) {
    OnSignals(e, [&events] { events.StopProcess(); });
  });
}

void TerminalConsole::Enter() {
  if (haveModes_) {
    termios modes = initialModes_;
    // Keys as they are typed, without echo; Enter gives CR. ISIG stays:
    // Ctrl-C, Ctrl-\ and Ctrl-Z send their signals. Ctrl-S and Ctrl-Q are
    // keys: output flow control could stop every write to the terminal.
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    modes.c_lflag |= ISIG;
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  }
  pending_ += enter_;
  atY_ = atX_ = attributes_ = cursorDrawn_ = -1;
  AskSize();
  Redraw();
}

void TerminalConsole::Leave() noexcept {
  std::string leave;
  try {
    leave = leave_;
    leave += Expand(type_.cup, std::max(rows_ - 1, 0), 0);
    leave += type_.rmcup;
    // Again on the normal screen: a terminal that restores the cursor's
    // visibility with the screen (libvterm) would otherwise bring back the
    // hidden cursor of a full screen entered after a leaving cut short.
    leave += type_.cnorm;
    pending_ += leave;
  } catch (...) {
  }
  if (!Flush()) {
    // The terminal takes nothing now (Ctrl-S, a stalled connection): what
    // it has not taken of the frames is stale, in the kernel's queue and
    // here, and is dropped. The short leave sequence then fits in the
    // queue and reaches the terminal when it reads again, led by a cancel
    // of any sequence that the drop cut in the middle (CAN), and by the
    // bell if it was among what was dropped.
    tcflush(outFd_, TCOFLUSH);
    pending_.assign(1, kCancel);
    if (bellWaits_) pending_ += bell_;
    pending_ += leave;
    if (!Flush()) {
      // The queue is empty and still takes nothing: the terminal's output
      // is stopped (tcflow, a stop character). The leave sequence goes
      // into the queue while it is let through for a moment, and the stop
      // is put back, so that what the shell writes next waits as before.
      tcflow(outFd_, TCOON);
      Flush();
      tcflow(outFd_, TCOOFF);
    }
  }
  // What the terminal still did not take is dropped: the leaving never
  // waits for it.
  pending_.clear();
  bellWaits_ = false;
  // TCSANOW: TCSADRAIN would wait for a terminal that does not read.
  if (haveModes_) tcsetattr(STDIN_FILENO, TCSANOW, &initialModes_);
  atY_ = atX_ = attributes_ = cursorDrawn_ = -1;
}

void TerminalConsole::Restore() noexcept {
  if (gActive != this) return;
  gActive = nullptr;
  // In the background the terminal is the shell's, as the stop left it.
  if (!away_) Leave();
  away_ = false;
  if (ownOutFd_) {
    ownOutFd_.Reset();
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

void TerminalConsole::OnSignals(const Signals::Events& events, const std::function<void()>& stop) {
  if (!Active()) return;
  if (events.stopRequested) {
    // Ctrl-Z: the terminal back as it was, never waiting for it, then the
    // stop.
    if (!away_) Leave();
    away_ = true;
    stop();
    // On the way back in the foreground (fg) the program's modes and the
    // whole screen; in the background (bg) the program goes on without
    // the terminal until fg continues it again.
    if (Foreground()) TakeBack();
    return;
  }
  if (events.resumed) {
    // fg after bg, or the return from another signal's stop (SIGSTOP),
    // after which the shell may have changed the modes.
    if (Foreground()) TakeBack();
    return;
  }
  if (events.resized) Resize();
}

bool TerminalConsole::Foreground() const {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  // No terminal's process group to compare with: the program runs as it
  // was started, in the foreground.
  return group < 0 || group == getpgrp();
}

void TerminalConsole::TakeBack() {
  away_ = false;
  Enter();
}

void TerminalConsole::AskSize() {
  winsize size{};
  int height = 0, width = 0;
  if (ioctl(outFd_, TIOCGWINSZ, &size) == 0 || ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
    height = size.ws_row;
    width = size.ws_col;
  }
  if (height <= 0) height = type_.height;
  if (width <= 0) width = type_.width;
  rows_ = height > 0 ? height : 24;
  columns_ = width > 0 ? width : 80;
  tooSmall_ = columns_ < kMinColumns || rows_ < kMinRows;
  visibleColumns_ = std::min(columns_, ScreenModel::kColumns);
  // A terminal too small leaves its last row for the notice; a tall one
  // still shows no more than the model's rows.
  visibleRows_ = std::clamp(tooSmall_ ? rows_ - 1 : rows_, 0, ScreenModel::kRows);
}

void TerminalConsole::Resize() {
  if (!Active()) return;
  AskSize();
  Redraw();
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
  bellWaits_ = false;
  return true;
}

void TerminalConsole::Beep() {
  if (gActive != this || away_) return;
  pending_ += bell_;
  bellWaits_ = !Flush();
}

void TerminalConsole::Redraw() {
  if (gActive != this) return;
  redrawAll_ = true;
  Present();
}

void TerminalConsole::Present() {
  // In the background nothing is drawn: the model keeps its marks, and the
  // return to the foreground draws everything.
  if (gActive != this || away_) return;
  // The terminal has not taken the last frame yet: the marks wait for the
  // next one.
  if (!Flush()) return;
  int shift = 0;
  const int promptY = cursorShown_ ? TerminalRow(model_.CursorRow(), &shift) : -1;
  // The prompt's row away from its place (a small terminal), or back:
  // everything again.
  const bool displaced = promptY >= 0 && (promptY != model_.CursorRow() - 1 || shift != 0);
  if (displaced != promptDisplaced_ ||
      (displaced && (promptY != promptY_ || shift != promptShift_)))
    redrawAll_ = true;
  const int cursorX =
      std::clamp(model_.CursorColumn() - shift, 1, std::max(visibleColumns_, 1)) - 1;
  const bool cursorMoved = cursorShown_ && (atY_ != promptY || atX_ != cursorX);
  if (!redrawAll_ && !model_.AnyMarked() && cursorDrawn_ == (cursorShown_ ? 1 : 0) && !cursorMoved)
    return;
  Draw(redrawAll_);
  Flush();
}

}  // namespace platform
