// The notice a terminal too small shows, and which terminals draw without
// braille. (What each key's bytes become is key_reader_test's.)
#include "platform/posix/terminal.h"

#include <gtest/gtest.h>

namespace {

// Which TERM names the Linux text console, whose font has no braille.
TEST(LinuxConsole, TheConsoleAndItsVariantsButNoOther) {
  for (const char* term : {"linux", "linux-16color", "linux-vt", "linux-m1b"}) {
    SCOPED_TRACE(term);
    EXPECT_TRUE(platform::LinuxConsole(term));
  }
  for (const char* term : {"xterm-256color", "screen.linux", "linuxx", "vt100", "", "Linux"}) {
    SCOPED_TRACE(term);
    EXPECT_FALSE(platform::LinuxConsole(term));
  }
}

struct NoticeCase {
  int columns, rows, width;
  const char* text;
  const char* legend;
};

const NoticeCase kNoticeCases[] = {
    {79, 25, 79, "nmeawatch needs 80x23, terminal is 79x25; Esc ends the program", "one short"},
    {60, 20, 60, "nmeawatch needs 80x23, terminal is 60x20; Esc quits", "60 columns"},
    {40, 10, 40, "needs 80x23, is 40x10; Esc quits", "40 columns"},
    {24, 5, 24, "80x23 needed; Esc quits", "24 columns"},
    {12, 3, 12, "Esc quits", "12 columns: only how to quit"},
    {3, 3, 3, "Esc", "3 columns"},
    {1, 1, 1, "E", "1 column"},
    {5, 5, 0, "", "no room"},
};

TEST(SizeNotice, SaysWhatIsNeededAndHowToQuitInTheWidthThereIs) {
  for (const NoticeCase& c : kNoticeCases) {
    SCOPED_TRACE(c.legend);
    const std::string notice = platform::SizeNotice(c.columns, c.rows, c.width, "terminal");
    EXPECT_EQ(notice, c.text);
    EXPECT_LE(static_cast<int>(notice.size()), c.width);
  }
}

}  // namespace
