// The open text taken apart into the request a port opens, and the port
// number of its port text.
#include "platform/open_request.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/device_error.h"
#include "support/memory_platform.h"

namespace platform {

// How a failed comparison shows a request.
void PrintTo(const OpenRequest& r, std::ostream* os) {
  *os << "port text \"" << r.portText << "\", " << r.baud << "," << r.parity << "," << r.dataBits
      << "," << r.stopBits << (r.dropRts ? ", rs" : "") << (r.waitCarrier ? "" : ", cd0")
      << (r.waitCts ? "" : ", cs0");
}

}  // namespace platform

namespace {

using platform::OpenRequest;
using platform::ParseOpenText;
using platform::PortNumber;

// Blanks before the digits are skipped and reading stops at the first other character, so "12ab"
// gives 12. Text without leading digits gives 0, as does "-3". Larger values stop at 32767 instead
// of overflowing: "32768" and "99999999999" both give it.
TEST(PortNumberTest, LeadingDigitsGiveTheNumber) {
  struct Case {
    const char* text;
    int number;
  };
  const Case cases[] = {
      {"2", 2},         {"12", 12},
      {"007", 7},       {" 7", 7},
      {"12ab", 12},     {"", 0},
      {"0", 0},         {"x1", 0},
      {"USB0", 0},      {"/dev/pts/3", 0},
      {"-3", 0},        {"32767", 32767},
      {"32768", 32767}, {"99999999999", 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("port text \"") + c.text + "\"");
    EXPECT_EQ(PortNumber(c.text), c.number);
  }
}

// The last colon divides the port text from the settings, so "comhost:2947:4800,o,5,1,cd0" yields
// port text "host:2947" and 4800 baud. Among the options, rs sets dropRts, cd0 clears waitCarrier
// and cs0 clears waitCts; ds0 is accepted but leaves the request unchanged.
TEST(ParseOpenTextTest, TakesThePiecesApart) {
  struct Case {
    const char* legend;
    const char* text;
    // Filled by position: the last three values are dropRts, waitCarrier and waitCts, so a new
    // field in the middle of OpenRequest would shift them.
    OpenRequest request;
  };
  const Case cases[] = {
      {"the program's own text",
       "com2:4800,n,8,1,rs,cd0,ds0,cs0",
       {"2", 4800, 'n', 8, 1, true, false, false}},
      {"no options: wait for carrier and CTS",
       "com/dev/pts/3:9600,e,7,2",
       {"/dev/pts/3", 9600, 'e', 7, 2, false, true, true}},
      {"an empty port text", "com:4800,n,8,1", {"", 4800, 'n', 8, 1, false, true, true}},
      {"the port text ends at the last colon",
       "comhost:2947:4800,o,5,1,cd0",
       {"host:2947", 4800, 'o', 5, 1, false, false, true}},
      {"mark parity, ds0 alone changes nothing",
       "com1:115200,m,8,1,ds0",
       {"1", 115200, 'm', 8, 1, false, true, true}},
      {"space parity, cs0 alone",
       "com1:1200,s,6,2,cs0",
       {"1", 1200, 's', 6, 2, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(ParseOpenText(c.text), c.request);
  }
}

// Most rows spoil one piece of a good text, so each check is exercised by itself: the com prefix,
// the settings, the baud rate, parity, data bits, stop bits and the options. A baud rate of 0 is
// refused like one that is no number.
TEST(ParseOpenTextTest, RejectsMalformedTexts) {
  const char* bad[] = {
      "",
      "2:4800,n,8,1",
      "com2",
      "com2:",
      "com2:4800,n,8",
      "com2:fast,n,8,1",
      "com2:0,n,8,1",
      "com2:4800,x,8,1",
      "com2:4800,n,9,1",
      "com2:4800,n,8,3",
      "com2:4800,n,8,1,xx",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(std::string("open text \"") + text + "\"");
    EXPECT_THROW(ParseOpenText(text), platform::DeviceError);
  }
}

// The port sees the parsed request alone, and only once the text is whole;
// opening again closes the port open before.
TEST(ParseOpenTextTest, APortOpensTheParsedRequest) {
  platform::ScriptedSerialPort port;
  EXPECT_THROW(port.OpenPort("com2:4800,n,8"), platform::DeviceError);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.opened.empty());

  port.OpenPort("com2:4800,n,8,1,rs,cd0,ds0,cs0");
  // Fatal on failure, since the notification checks below mean nothing on a closed port.
  ASSERT_TRUE(port.IsOpen());
  // The port's number is the port text's.
  EXPECT_THROW(port.ArmDataNotification(3, [] {}), platform::DeviceError);
  // The number must equal what PortNumber reads from the port text: "com2:" leaves "2", so 2 is
  // accepted where 3 was not.
  EXPECT_NO_THROW(port.ArmDataNotification(2, [] {}));

  // The unknown option spoils the text, yet the old port is closed all the same: a failed
  // reopening does not leave com2 open.
  EXPECT_THROW(port.OpenPort("com3:4800,n,8,1,xx"), platform::DeviceError);
  EXPECT_FALSE(port.IsOpen()) << "opening again closed the port open before";
  // One entry is expected after three calls, because neither refused text may be recorded.
  EXPECT_EQ(port.opened, std::vector<OpenRequest>{ParseOpenText("com2:4800,n,8,1,rs,cd0,ds0,cs0")});
}

}  // namespace
