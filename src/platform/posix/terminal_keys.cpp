// The keyboard side of the terminal: the bytes it sends, read into the key
// reader, and the port prompt's line input.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_events.h"
#include "platform/posix/terminal.h"

namespace platform {

// --- Reading keys --------------------------------------------------------------

void TerminalConsole::ReadKeys() {
  // The modes make a read return at once, with what is there (VMIN 0).
  char bytes[256];
  while (true) {
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keys_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    // More bytes: the time to finish a sequence starts again.
    keysTimed_ = false;
    if (static_cast<std::size_t>(n) < sizeof bytes) return;
  }
}

std::optional<std::string> TerminalConsole::NextKey() {
  if (!Active()) return std::nullopt;
  if (away_) {
    // In the background a read of the terminal would stop the program
    // (SIGTTIN), and its keys are the shell's. The shell's fg of a job
    // that runs sends no signal: the program looks whether it is in the
    // foreground again.
    if (!Foreground()) return std::nullopt;
    TakeBack();
  }
  // The last wait returned for the serial port alone: no key can be
  // waiting, and a read would cost a system call.
  const bool mayWait = !keysIdle_ || !events_ || events_->KeysMayWait() || keys_.Pending();
  if (!mayWait) return std::nullopt;
  std::optional<std::string> key = keys_.Next();
  if (!key) {
    ReadKeys();
    key = keys_.Next();
  }
  if (!key && keys_.Pending()) {
    const auto now = std::chrono::steady_clock::now();
    if (!keysTimed_) {
      keysTimed_ = true;
      keysSince_ = now;
    }
    // Bytes that came meanwhile were read above: only now is the time over.
    if (now - keysSince_ >= std::chrono::milliseconds(escapeTimeMs_)) key = keys_.Next(true);
  }
  if (!keys_.Pending()) keysTimed_ = false;
  keysIdle_ = !key.has_value();
  return key;
}

int TerminalConsole::KeysWaitMs() const {
  if (away_) return kAwayLookMs;
  if (!keys_.Pending()) return -1;
  if (!keysTimed_) return escapeTimeMs_;
  const auto left = std::chrono::milliseconds(escapeTimeMs_) -
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - keysSince_);
  return std::max(0, static_cast<int>(left.count()) + 1);
}

std::string TerminalKeyboard::PollKey() {
  while (std::optional<std::string> key = console_.NextKey())
    if (!key->empty()) return *key;
  return {};
}

bool TerminalConsole::WaitForKey() {
  if (events_) return events_->WaitForKey() != Wake::kSignal;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  const int timeout = KeysWaitMs();
  while (poll(&fd, 1, timeout) < 0 && errno == EINTR) {
  }
  return true;
}

std::optional<std::string> TerminalConsole::ReadLine(std::string_view prompt) {
  return EditLine(
      prompt, cursorShown_, [this] { return NextKey(); }, [this] { return WaitForKey(); });
}

}  // namespace platform
