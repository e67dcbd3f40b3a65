// The open text taken apart into the request a port opens, and the port
// number of its port text.
#include "platform/open_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device_error.h"
#include "support/memory_platform.h"

namespace {

using platform::OpenRequest;
using platform::ParseOpenText;
using platform::PortNumber;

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

TEST(ParseOpenTextTest, TakesThePiecesApart) {
  struct Case {
    const char* legend;
    const char* text;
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
    const OpenRequest got = ParseOpenText(c.text);
    EXPECT_EQ(got.portText, c.request.portText);
    EXPECT_EQ(got.baud, c.request.baud);
    EXPECT_EQ(got.parity, c.request.parity);
    EXPECT_EQ(got.dataBits, c.request.dataBits);
    EXPECT_EQ(got.stopBits, c.request.stopBits);
    EXPECT_EQ(got.dropRts, c.request.dropRts);
    EXPECT_EQ(got.waitCarrier, c.request.waitCarrier);
    EXPECT_EQ(got.waitCts, c.request.waitCts);
  }
}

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
  ASSERT_TRUE(port.IsOpen());
  // The port's number is the port text's.
  EXPECT_THROW(port.ArmDataNotification(3, [] {}), platform::DeviceError);
  EXPECT_NO_THROW(port.ArmDataNotification(2, [] {}));

  EXPECT_THROW(port.OpenPort("com3:4800,n,8,1,xx"), platform::DeviceError);
  EXPECT_FALSE(port.IsOpen()) << "opening again closed the port open before";
  EXPECT_EQ(port.opened, std::vector<OpenRequest>{ParseOpenText("com2:4800,n,8,1,rs,cd0,ds0,cs0")});
}

}  // namespace
