// How each datagram becomes whole lines for the framing.
#include "platform/datagram_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

using platform::DatagramReader;

const std::string kRmc = "$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62";

// `datagram` and `cut` are what Take() is given; `passed` is the exact text expected back, and
// `cut` also sets the expected count of cut datagrams.
struct DatagramCase {
  const char* legend;
  std::string datagram;
  bool cut;
  std::string passed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DatagramCase; a failure then shows the legend.
void PrintTo(const DatagramCase& c, std::ostream* os) {
  *os << c.legend;
}

// The texts are built from kRmc at start-up, so kRmc must stay defined above. The NUL case gives
// its lengths, 4 bytes in and 6 out with CR LF, because a plain literal would end at the NUL.
const DatagramCase kCases[] = {
    {"a sentence with its line end", kRmc + "\r\n", false, kRmc + "\r\n"},
    {"a sentence without a line end gets one", kRmc, false, kRmc + "\r\n"},
    {"a sentence ended by CR alone gets the line feed", kRmc + "\r", false, kRmc + "\r\n"},
    {"a sentence ended by LF alone stays so (the framing reports it)", kRmc + "\n", false,
     kRmc + "\n"},
    {"several sentences, the last without a line end", kRmc + "\r\n" + kRmc, false,
     kRmc + "\r\n" + kRmc + "\r\n"},
    {"an empty datagram is nothing", "", false, ""},
    {"a lone line feed", "\n", false, "\n"},
    {"bytes that are no sentence are ended too", "hello", false, "hello\r\n"},
    {"NUL bytes go on", std::string("$G\0P", 4), false, std::string("$G\0P\r\n", 6)},
    {"a cut datagram keeps its whole lines", kRmc + "\r\n" + kRmc.substr(0, 20), true,
     kRmc + "\r\n"},
    {"a cut datagram without a line feed gives nothing", kRmc, true, ""},
    {"a largest datagram without a line end", std::string(DatagramReader::kLargestDatagram, 'x'),
     false, std::string(DatagramReader::kLargestDatagram, 'x') + "\r\n"},
};

class Datagrams : public testing::TestWithParam<DatagramCase> {};

TEST_P(Datagrams, BecomeWholeLines) {
  const DatagramCase& c = GetParam();
  DatagramReader reader;
  // What an earlier, longer datagram left in the buffer must not show.
  std::fill_n(reader.Space(), DatagramReader::Room(), '#');
  // Stops the test before the copy below could run past the space the reader offers.
  ASSERT_LE(c.datagram.size(), DatagramReader::Room());
  std::copy(c.datagram.begin(), c.datagram.end(), reader.Space());
  EXPECT_EQ(std::string(reader.Take(c.datagram.size(), c.cut)), c.passed);
  // Even an empty datagram, or a cut one that passes nothing on, counts as one.
  EXPECT_EQ(reader.Datagrams(), 1u);
  EXPECT_EQ(reader.CutDatagrams(), c.cut ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(DatagramReader, Datagrams, testing::ValuesIn(kCases));

// A size the system should never report is held to the buffer.
TEST(DatagramReader, ASizePastTheBufferIsHeldToIt) {
  DatagramReader reader;
  std::fill_n(reader.Space(), DatagramReader::Room(), 'y');
  const std::string_view got = reader.Take(DatagramReader::Room() + 100, false);
  // No 'y' ends a line, so CR LF follows the Room() bytes kept: Room() + 2, not Room() + 102.
  EXPECT_EQ(got.size(), DatagramReader::Room() + 2);
  EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
}

}  // namespace
