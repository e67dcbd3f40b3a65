// The terminal console on a pseudo-terminal that stops reading: what waits
// for it stays at most one frame, and no new frame is built meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/posix/terminal.h"

namespace {

// A pseudo-terminal put in place of standard input and output for the
// length of a scope. gtest's own output would go to it meanwhile: a test
// notes what it sees inside the scope and checks it after.
class PtyAsTerminal {
 public:
  PtyAsTerminal() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    fcntl(master_, F_SETFL, O_NONBLOCK);
    savedIn_ = dup(STDIN_FILENO);
    savedOut_ = dup(STDOUT_FILENO);
    std::fflush(stdout);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    setenv("TERM", "xterm-256color", 1);
  }
  ~PtyAsTerminal() {
    std::fflush(stdout);
    if (savedIn_ >= 0) dup2(savedIn_, STDIN_FILENO);
    if (savedOut_ >= 0) dup2(savedOut_, STDOUT_FILENO);
    for (int fd : {savedIn_, savedOut_, slave_, master_})
      if (fd >= 0) close(fd);
  }
  bool Open() const { return master_ >= 0; }
  // Reads what the terminal has been sent so far.
  std::string Drain() {
    std::string out;
    char bytes[65536];
    ssize_t n;
    while ((n = read(master_, bytes, sizeof bytes)) > 0)
      out.append(bytes, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int master_ = -1, slave_ = -1, savedIn_ = -1, savedOut_ = -1;
};

TEST(TerminalFrameTest, AStalledTerminalHoldsOneFrameAtTheMostAndCatchesUpAfter) {
  std::size_t most = 0, atHalf = 0, atEnd = 0, afterDrain = 1;
  std::string caughtUp;
  bool opened = false;
  {
    PtyAsTerminal pty;
    opened = pty.Open();
    if (opened) {
      platform::TerminalConsole console;
      // Nobody reads the terminal: the frames pile up in it until it takes
      // no more, then wait in the console.
      constexpr int kUpdates = 4000;
      for (int i = 0; i < kUpdates; ++i) {
        // Each update changes every cell it writes: 30 of one letter, the
        // letter changing from one update of a row to the next.
        console.MoveCursor(1 + i % 23, 1);
        console.WriteText(std::string(30, static_cast<char>('A' + i % 26)), false);
        console.Present();
        most = std::max(most, console.PendingBytes());
        if (i == kUpdates / 2) atHalf = console.PendingBytes();
      }
      atEnd = console.PendingBytes();
      // The terminal reads again: what waited, then one frame with every
      // change since.
      for (int round = 0; round < 100 && (console.PendingBytes() > 0 || round < 2); ++round) {
        caughtUp += pty.Drain();
        console.Present();
        poll(nullptr, 0, 5);
      }
      caughtUp += pty.Drain();
      afterDrain = console.PendingBytes();
    }
  }
  ASSERT_TRUE(opened) << "no pseudo-terminal";
  EXPECT_GT(atHalf, 0u) << "the terminal never stopped taking output";
  EXPECT_EQ(atEnd, atHalf) << "frames were built while one waited";
  // Updates of 30 cells that piled up would make 100 kB and more; one frame
  // of the whole screen is well below 64 kB.
  EXPECT_LT(most, 65536u) << "more than one frame waited";
  EXPECT_EQ(afterDrain, 0u);
  // The last update (row 21, "V") is in the frame sent once the terminal
  // read again, the last bytes it got.
  const std::string tail =
      caughtUp.substr(caughtUp.size() - std::min<std::size_t>(caughtUp.size(), 4096));
  EXPECT_NE(tail.find(std::string(30, 'V')), std::string::npos)
      << "the last update never reached the terminal";
}

}  // namespace
