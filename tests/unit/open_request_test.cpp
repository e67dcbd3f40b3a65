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
  const auto t = ParseOpenText("com2:4800,n,8,1,rs,cd0,ds0,cs0");
  EXPECT_EQ(t.portText, "2");
  EXPECT_EQ(t.baud, 4800);
  EXPECT_EQ(t.parity, 'n');
  EXPECT_EQ(t.dataBits, 8);
  EXPECT_EQ(t.stopBits, 1);
  EXPECT_TRUE(t.dropRts);
  EXPECT_FALSE(t.waitCarrier);
  EXPECT_FALSE(t.waitCts);

  const auto bare = ParseOpenText("com/dev/pts/3:9600,e,7,2");
  EXPECT_EQ(bare.portText, "/dev/pts/3");
  EXPECT_EQ(bare.baud, 9600);
  EXPECT_EQ(bare.parity, 'e');
  EXPECT_EQ(bare.dataBits, 7);
  EXPECT_EQ(bare.stopBits, 2);
  EXPECT_FALSE(bare.dropRts);
  EXPECT_TRUE(bare.waitCarrier);
  EXPECT_TRUE(bare.waitCts);

  EXPECT_EQ(ParseOpenText("com:4800,n,8,1,rs,cd0,ds0,cs0").portText, "");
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
