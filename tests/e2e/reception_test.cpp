// The real program receiving on a serial line: the activity and progress
// lines, transfer errors, every byte's glyph, and a line that hangs up.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

using e2e::Monitor;
using e2e::MonitorModel;
using testing_support::Sentence;

TEST(ReceptionTest, ActivityProgressAndTransferError) {
  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  MonitorModel model(m.Serial().SlavePath());

  const std::string good =
      Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
      Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
  ASSERT_TRUE(t.WriteSerial(m.Serial(), good));
  model.Receive(good);
  ASSERT_TRUE(t.WaitForText(22, 42, "Receive data at 4800 8N1 in progress")) << t.ScreenDump();
  ASSERT_TRUE(t.WaitForText(21, 42, "Port activity-->")) << t.ScreenDump();
  ASSERT_TRUE(t.WaitForText(21, 59, "◙")) << "the line feed's glyph\n" << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  EXPECT_EQ(model.Verified(), 2);
  // The progress line covers the start of the waiting line; the waiting
  // line's last characters (cut at column 80) stay behind it.
  EXPECT_EQ(t.Text(22, 78, 3), "/pt");

  // A wrong checksum: the message at row 11, column 50, cut at column 80.
  const std::string bad = "$GPGSV,1,1,01,04,45,120,40*00\r\n";
  ASSERT_TRUE(t.WriteSerial(m.Serial(), bad));
  model.Receive(bad);
  ASSERT_TRUE(t.WaitForText(11, 50, "-->Errore nel trasferimento ser")) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  EXPECT_EQ(model.TransferErrors(), 1);
  EXPECT_FALSE(m.LogFile().has_value()) << "no GPRMC, no log";

  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

TEST(ReceptionTest, EveryByteShowsAsItsGlyphOnTheActivityLine) {
  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  struct Case {
    unsigned char byte;
    const char* glyph;  // as the terminal shows it
  };
  const Case cases[] = {
      {'\r', "♪"}, {'\n', "◙"}, {0x07, "•"}, {0x1B, "←"}, {0x00, " "}, {0x7F, "⌂"},
      {0x85, "à"}, {0x80, "Ç"}, {0xB0, "░"}, {0xDB, "█"}, {0xE1, "ß"}, {'x', "x"},
      {0x01, "☺"}, {0x09, "○"}, {0x08, "◘"}, {0xFE, "■"}, {'$', "$"},  {'*', "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.byte));
    // A different byte first, so that each case sees its own glyph arrive.
    const char other = c.byte == 'Z' ? 'Y' : 'Z';
    ASSERT_TRUE(t.WriteSerial(m.Serial(), std::string(1, other)));
    ASSERT_TRUE(t.WaitForText(21, 59, std::string(1, other))) << t.ScreenDump();
    ASSERT_TRUE(t.WriteSerial(m.Serial(), std::string(1, static_cast<char>(c.byte))));
    EXPECT_TRUE(t.WaitForText(21, 59, c.glyph)) << t.ScreenDump();
    EXPECT_EQ(t.Text(21, 42, 17), "Port activity--> ");
  }
  EXPECT_EQ(t.Text(21, 60, 21), std::string(21, ' ')) << "only one cell is echoed into";
  EXPECT_TRUE(t.Running());
}

TEST(ReceptionTest, ASerialLineThatHangsUpEndsTheProgramWithAMessage) {
  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WriteSerial(m.Serial(), "$GP"));
  ASSERT_TRUE(t.WaitForText(21, 59, "P")) << t.ScreenDump();
  const std::string path = m.Serial().SlavePath();
  m.Serial().Close();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << t.ScreenDump();
  EXPECT_TRUE(status->exited);
  EXPECT_NE(status->code, 0);
  const std::string after = e2e::AfterRestore(t);
  EXPECT_NE(after.find("serial port " + path + " hung up"), std::string::npos) << after;
}

}  // namespace
