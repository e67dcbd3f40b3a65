// The terminal console on a pseudo-terminal: frames drawn from terminal
// types of the test's own making (without clear, without sgr0, with am and
// no xenl, with padding), and a terminal that stops reading, for which what
// waits stays at most one frame and no new frame is built meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/terminal.h"
#include "platform/posix/terminal_type.h"
#include "support/test_support.h"

namespace {

// A pseudo-terminal put in place of standard input and output for the
// length of a scope. gtest's own output would go to it meanwhile: a test
// notes what it sees inside the scope and checks it after.
class PtyAsTerminal {
 public:
  explicit PtyAsTerminal(int rows = 25, int columns = 80) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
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

using platform::TerminalType;

// A terminal type whose every sequence names itself, so that a frame reads
// as what it asks of the terminal: "{cup 3,4}" moves to row 3, column 4
// (0-based).
TerminalType Named() {
  TerminalType t;
  t.name = "named";
  t.clear = "{clear}";
  t.ed = "{ed}";
  t.el = "{el}";
  t.cup = "{cup %p1%d,%p2%d}";
  t.civis = "{civis}";
  t.cnorm = "{cnorm}";
  t.sgr0 = "{sgr0}";
  t.op = "{op}";
  t.setaf = "{fg %p1%d}";
  t.setab = "{bg %p1%d}";
  t.bold = "{bold}";
  t.rev = "{rev}";
  t.smcup = "{smcup}";
  t.rmcup = "{rmcup}";
  t.smkx = "{smkx}";
  t.rmkx = "{rmkx}";
  t.bel = "{bel}";
  t.colors = 8;
  t.am = true;
  t.xenl = true;
  return t;
}

// Everything a console on `type` sends a terminal of the given size, from
// start to end, with `act` done on it in between: its text, then Present().
std::string Sent(TerminalType type, int rows, int columns,
                 const std::function<void(platform::TerminalConsole&)>& act) {
  std::string out;
  PtyAsTerminal pty(rows, columns);
  if (!pty.Open()) return "no pseudo-terminal";
  {
    platform::TerminalConsole console(std::move(type));
    out += pty.Drain();
    act(console);
    console.Present();
    out += pty.Drain();
  }
  out += pty.Drain();
  return out;
}

// The blanks that follow the move to the start of the terminal's row y in
// the first full frame.
std::size_t BlanksAfterMoveTo(const std::string& sent, int y) {
  const std::string move = "{cup " + std::to_string(y) + ",0}";
  const std::size_t at = sent.find(move);
  if (at == std::string::npos) return 0;
  std::size_t n = 0;
  while (at + move.size() + n < sent.size() && sent[at + move.size() + n] == ' ') ++n;
  return n;
}

bool Has(const std::string& sent, const std::string& what) {
  return sent.find(what) != std::string::npos;
}

TEST(TerminalFrameTest, FramesTheBellAndTheLeavingComeFromTheTerminalType) {
  const std::string sent = Sent(Named(), 25, 80, [](platform::TerminalConsole& c) {
    c.MoveCursor(5, 1);
    c.WriteText("AB", false);
    c.Beep();
  });
  // Entering: plain attributes, the full screen, keypad transmit; a frame
  // that clears and draws every row; the bell; leaving back to the normal
  // screen with the cursor on the last row.
  EXPECT_EQ(sent.rfind("{sgr0}{op}{smcup}{smkx}", 0), 0u) << sent;
  EXPECT_TRUE(Has(sent, "{clear}")) << sent;
  EXPECT_TRUE(Has(sent, "{cup 4,0}AB")) << sent;
  EXPECT_TRUE(Has(sent, "{civis}")) << sent;
  EXPECT_TRUE(Has(sent, "{bel}")) << sent;
  const std::string leave = "{sgr0}{op}{cnorm}{rmkx}{cup 24,0}{rmcup}{cnorm}";
  ASSERT_GE(sent.size(), leave.size());
  EXPECT_EQ(sent.substr(sent.size() - leave.size()), leave) << sent;
}

TEST(TerminalFrameTest, EntriesThatLackACapabilityDrawWithWhatTheyHave) {
  struct Case {
    const char* legend;
    std::function<void(TerminalType&)> change;
    int rows, columns;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"the whole entry, a small terminal: the size notice in reverse video, bright colours bold",
       [](TerminalType&) {},
       20,
       60,
       {"{clear}", "{rev}", "{fg 3}{bg 0}{bold}", "{sgr0}"},
       {"{fg 11}"}},
      {"without clear: blanked with ed from the top left",
       [](TerminalType& t) { t.clear.clear(); },
       25,
       80,
       {"{cup 0,0}{ed}"},
       {"{clear}"}},
      {"without clear and ed: each row blanked with el",
       [](TerminalType& t) { t.clear.clear(), t.ed.clear(); },
       25,
       80,
       {"{cup 0,0}{el}", "{cup 24,0}{el}"},
       {"{clear}", "{ed}"}},
      {"without sgr0: colours reset with op, no reverse video, no bold",
       [](TerminalType& t) { t.sgr0.clear(); },
       20,
       60,
       {"{op}", "{fg 7}"},
       {"{sgr0}", "{rev}", "{bold}"}},
      {"without sgr0 and op: no colours at all",
       [](TerminalType& t) { t.sgr0.clear(), t.op.clear(); },
       25,
       80,
       {"{clear}"},
       {"{sgr0}", "{op}", "{fg", "{bg", "{rev}", "{bold}"}},
      {"16 colours: bright ones as colours, not bold",
       [](TerminalType& t) { t.colors = 16; },
       25,
       80,
       {"{fg 11}"},
       {"{bold}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    TerminalType type = Named();
    c.change(type);
    // A bright yellow circle (PC colour 14) among the text.
    const std::string sent = Sent(type, c.rows, c.columns, [](platform::TerminalConsole& console) {
      console.DrawCircle(100, 100, 20, 14);
    });
    for (const std::string& p : c.present) EXPECT_TRUE(Has(sent, p)) << p << " in\n" << sent;
    for (const std::string& a : c.absent) EXPECT_FALSE(Has(sent, a)) << a << " in\n" << sent;
  }
}

// A terminal that wraps when its last column is written (am) scrolls when
// its last cell is: without xenl that cell stays blank, on a full redraw
// as when everything is blanked by hand.
TEST(TerminalFrameTest, WithAmAndNoXenlTheLastCellIsNeverWritten) {
  struct Case {
    bool xenl;
    bool clear;
    std::size_t lastRowBlanks;
    const char* legend;
  };
  const Case cases[] = {
      {true, true, 80, "am and xenl: all 80 cells"},
      {false, true, 79, "am without xenl: 79 cells"},
      {false, false, 79, "am without xenl, blanked by hand: 79 cells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    TerminalType type = Named();
    type.xenl = c.xenl;
    if (!c.clear) type.clear.clear(), type.ed.clear(), type.el.clear();
    const std::string sent = Sent(type, 25, 80, [](platform::TerminalConsole&) {});
    // The last row (24) holds only blanks; a frame blanked by hand writes
    // it twice, first to blank it, then to draw it.
    EXPECT_EQ(BlanksAfterMoveTo(sent, 24), c.lastRowBlanks) << sent;
    EXPECT_EQ(BlanksAfterMoveTo(sent.substr(sent.find("{cup 24,0}") + 1), 24),
              c.clear ? 0u : c.lastRowBlanks)
        << sent;
  }
}

// Padding ($<5>, a delay for terminals of old) is taken out where it is
// well formed, and a "$<" that is not padding stays.
TEST(TerminalTypeTest, PaddingIsTakenOut) {
  struct Case {
    const char* in;
    const char* out;
    const char* legend;
  };
  const Case cases[] = {
      {"\x1b[H\x1b[2J$<50>", "\x1b[H\x1b[2J", "a delay at the end"},
      {"\x1b[?5h$<100/>\x1b[?5l", "\x1b[?5h\x1b[?5l", "a mandatory delay between"},
      {"$<2.5*>\x1b[K", "\x1b[K", "per line, with a decimal point, first"},
      {"a$<5>b$<1>c", "abc", "several"},
      {"$<x>", "$<x>", "not a delay"},
      {"$<>", "$<>", "empty"},
      {"$<5", "$<5", "not closed"},
      {"", "", "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::WithoutPadding(c.in), c.out) << c.legend;
}

// An entry made by tic, read once: its padding taken out of what is sent,
// curses' copy let go at once, and hardcopy and generic entries refused
// with what they are.
TEST(TerminalTypeTest, AnEntryIsReadOnceIntoTheTableAndCursesLetsGoOfIt) {
  testing_support::TempDir dir;
  const std::filesystem::path source = dir.path() / "entries.src";
  std::ofstream(source) << "nw-padded|named sequences with padding,\n"
                           "\tam, colors#8, cols#80, lines#25,\n"
                           "\tbel={bel}$<20>, clear={clear}$<50>, cup={cup %p1%d\\,%p2%d}$<5>,\n"
                           "\tsgr0={sgr0}$<2/>, smcup={smcup}, rmcup={rmcup}, kf1=\\E[11~,\n"
                           "nw-hardcopy|a printing terminal,\n"
                           "\thc, cols#132, bel=^G, cr=\\r, ind=\\n,\n"
                           "nw-generic|a kind of line,\n"
                           "\tgn, cols#80, bel=^G, cr=\\r,\n";
  const std::string folder = (dir.path() / "terminfo").string();
  const std::string command =
      "tic -x -o '" + folder + "' '" + source.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "tic could not make the entries";
  setenv("TERMINFO", folder.c_str(), 1);
  const TerminalType t = TerminalType::Load("nw-padded");
  EXPECT_FALSE(platform::CursesHoldsAnEntry()) << "curses still holds the entry";
  EXPECT_EQ(t.bel, "{bel}");
  EXPECT_EQ(t.clear, "{clear}");
  EXPECT_EQ(t.cup, "{cup %p1%d,%p2%d}");
  EXPECT_EQ(platform::Expand(t.cup, 3, 4), "{cup 3,4}");
  EXPECT_EQ(t.sgr0, "{sgr0}");
  EXPECT_TRUE(t.am);
  EXPECT_FALSE(t.xenl);
  EXPECT_EQ(t.colors, 8);
  ASSERT_FALSE(t.keys.empty());
  EXPECT_EQ(t.keys.front().first, "\x1b[11~");
  // What a console on it sends holds no padding.
  const std::string sent =
      Sent(t, 25, 80, [](platform::TerminalConsole& console) { console.Beep(); });
  EXPECT_TRUE(Has(sent, "{smcup}")) << sent;
  EXPECT_TRUE(Has(sent, "{clear}")) << sent;
  EXPECT_TRUE(Has(sent, "{cup 1,0}")) << sent;
  EXPECT_TRUE(Has(sent, "{bel}")) << sent;
  EXPECT_FALSE(Has(sent, "$<")) << sent;

  struct Refused {
    const char* term;
    std::vector<std::string> says;
  };
  const Refused refused[] = {
      {"nw-hardcopy", {"\"nw-hardcopy\"", "hardcopy", "hc", "move", "xterm-256color"}},
      {"nw-generic", {"\"nw-generic\"", "generic", "gn", "move", "xterm-256color"}},
      {"nw-no-such-entry", {"\"nw-no-such-entry\"", "no terminfo entry"}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.term);
    std::string message;
    try {
      TerminalType::Load(r.term);
    } catch (const std::exception& e) {
      message = e.what();
    }
    for (const std::string& s : r.says) EXPECT_NE(message.find(s), std::string::npos) << message;
    EXPECT_FALSE(platform::CursesHoldsAnEntry());
  }
  unsetenv("TERMINFO");
}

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
