// The termios settings worked out from an open text, without a device: every
// bit a pseudo-terminal would hide (data bits, the parity enable) is seen.
#include "platform/posix/serial_settings.h"

#include <termios.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/open_request.h"

namespace {

using platform::ParseOpenText;
using platform::SerialSettingsFor;

// A line as a fresh terminal has it: canonical, echoing, translating, with
// software flow control, and CLOCAL set by an earlier user.
termios CookedBase() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | IXANY | BRKINT | ISTRIP | INLCR | IGNCR;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL | CLOCAL | CSTOPB | PARENB | PARODD | CRTSCTS;
  t.c_lflag = ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  ::cfsetispeed(&t, B38400);
  ::cfsetospeed(&t, B38400);
  return t;
}

TEST(SerialSettingsTest, LineSettingsAndHandshakesBecomeTermiosBits) {
  struct Case {
    const char* legend;
    const char* openText;
    speed_t speed;
    tcflag_t size;   // CS5..CS8
    tcflag_t set;    // cflag bits that must be on
    tcflag_t clear;  // cflag bits that must be off
  };
  const Case cases[] = {
      {"the program's own line: 4800 8N1, no handshakes, RTS dropped",
       "com1:4800,n,8,1,rs,cd0,ds0,cs0", B4800, CS8, CLOCAL | CREAD,
       PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR},
      {"even parity, 7 bits, 2 stops; carrier and CTS waited for", "com1:9600,e,7,2", B9600, CS7,
       PARENB | CSTOPB | CRTSCTS | CREAD, PARODD | CLOCAL | CMSPAR},
      {"odd parity, 5 bits", "com1:115200,o,5,1,cd0,cs0", B115200, CS5, PARENB | PARODD | CLOCAL,
       CSTOPB | CRTSCTS | CMSPAR},
      {"mark parity, 6 bits", "com1:1200,m,6,1,cd0,cs0", B1200, CS6, PARENB | PARODD | CMSPAR,
       CSTOPB | CRTSCTS},
      {"space parity", "com1:2400,s,8,1,cd0,cs0", B2400, CS8, PARENB | CMSPAR,
       PARODD | CSTOPB | CRTSCTS},
      {"only CTS waited for", "com1:4800,n,8,1,cd0", B4800, CS8, CLOCAL | CRTSCTS, PARENB},
      {"only carrier waited for", "com1:4800,n,8,1,cs0", B4800, CS8, 0, CLOCAL | CRTSCTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto t = SerialSettingsFor(ParseOpenText(c.openText), CookedBase());
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(::cfgetispeed(&*t), c.speed);
    EXPECT_EQ(::cfgetospeed(&*t), c.speed);
    EXPECT_EQ(t->c_cflag & CSIZE, c.size);
    EXPECT_EQ(t->c_cflag & c.set, c.set);
    EXPECT_EQ(t->c_cflag & c.clear, 0u);
    // Raw whatever the line settings: no editing, echo, signals,
    // translation or software flow control; a read waits for one byte.
    EXPECT_EQ(t->c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t->c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(t->c_oflag & OPOST, 0u);
    EXPECT_EQ(t->c_cc[VMIN], 1);
    EXPECT_EQ(t->c_cc[VTIME], 0);
  }
}

TEST(SerialSettingsTest, SpeedsWithoutATermiosConstantCannotBeSet) {
  for (const char* text : {"com1:4801,n,8,1", "com1:1,n,8,1", "com1:10000000,n,8,1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SerialSettingsFor(ParseOpenText(text), CookedBase()).has_value());
  }
  for (long baud : {50L, 300L, 4800L, 19200L, 230400L}) {
    SCOPED_TRACE(baud);
    EXPECT_NE(platform::SpeedFor(baud), static_cast<speed_t>(B0));
  }
}

}  // namespace
