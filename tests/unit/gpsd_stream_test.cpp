// Which of gpsd's lines reach the framing, however the stream is cut.
#include "platform/gpsd_stream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using platform::GpsdStream;

// The samples keep their CR and LF because the output is compared byte for byte: a sentence must
// come out with its line end, and a dropped JSON line must take its own line end with it.
const std::string kRmc = "$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62\r\n";
const std::string kGga = "$GPGGA,081836,3751.65,S,14507.36,E,1,05,1.5,280.2,M,-34.0,M,,*75\r\n";
const std::string kVersion =
    "{\"class\":\"VERSION\",\"release\":\"3.25\",\"rev\":\"3.25\",\"proto_major\":3,"
    "\"proto_minor\":15}\r\n";
const std::string kWatch =
    "{\"class\":\"WATCH\",\"enable\":true,\"json\":false,\"nmea\":true,\"raw\":0,"
    "\"scaled\":false,\"timing\":false,\"split24\":false,\"pps\":false}\r\n";
const std::string kDevices =
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/pts/3\","
    "\"driver\":\"NMEA0183\",\"activated\":\"2026-12-31T02:00:00.000Z\",\"native\":0,"
    "\"bps\":4800,\"parity\":\"N\",\"stopbits\":1,\"cycle\":1.00}]}\r\n";

struct StreamCase {
  const char* legend;
  std::string received;
  std::string passed;  // what goes on to the framing
  bool watching;       // the WATCH reply came
  // A JSON line counts even before its line end arrives: the TPV case is cut short and still
  // expects 1.
  std::uint64_t jsonLines;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.legend;
}

// The string with a NUL in it gives its length, 7, since a plain literal would stop at the NUL.
const StreamCase kCases[] = {
    {"nothing", "", "", false, 0},
    {"sentences alone pass unchanged", kRmc + kGga, kRmc + kGga, false, 0},
    {"gpsd's greeting and reply are dropped", kVersion + kDevices + kWatch + kRmc, kRmc, true, 3},
    {"a reply that never comes: sentences still pass", kVersion + kRmc + kGga, kRmc + kGga, false,
     1},
    {"JSON between sentences", kRmc + kDevices + kGga, kRmc + kGga, false, 1},
    {"a JSON line of a megabyte",
     "{\"class\":\"SKY\"," + std::string(1 << 20, 'x') + "}\r\n" + kRmc, kRmc, false, 1},
    {"a '$' inside a JSON line never reaches the framing",
     "{\"class\":\"ERROR\",\"message\":\"$GPRMC,1,A*00\"}\r\n", "", false, 1},
    {"a JSON line cut at the end stays dropped", kRmc + "{\"class\":\"TPV\",\"mode\":3", kRmc,
     false, 1},
    {"a line that starts with a blank and '{' is no JSON line", " {\"a\":1}\n", " {\"a\":1}\n",
     false, 0},
    {"a '{' inside a sentence goes on", "$GPTXT,{x}*00\r\n", "$GPTXT,{x}*00\r\n", false, 0},
    {"lines ended by line feeds alone", "{\"class\":\"WATCH\"}\n$GPGSA\n", "$GPGSA\n", true, 1},
    {"an empty line between", "\n" + kWatch + "\n", "\n\n", true, 1},
    {"a sentence without its line end waits for nothing", "$GPRMC,1", "$GPRMC,1", false, 0},
    {"a WATCH class later in the line is not the reply",
     "{\"release\":\"x\",\"class\":\"WATCH\"}\r\n", "", false, 1},
    {"a reply of class WATCHX is not the reply", "{\"class\":\"WATCHX\"}\r\n", "", false, 1},
    {"NUL and other bytes in a sentence go on", std::string("$GP\0\xff\r\n", 7),
     std::string("$GP\0\xff\r\n", 7), false, 0},
};

class GpsdLines : public testing::TestWithParam<StreamCase> {};

// All at once, and cut at every position into two pieces.
TEST_P(GpsdLines, PassTheSentencesAloneWhereverTheStreamIsCut) {
  const StreamCase& c = GetParam();
  // A cut may fall before the first byte or after the last, so n bytes have n + 1 cuts, and the
  // empty input still gets one run. The megabyte case runs only with cut 0, since every cut would
  // mean about a million runs over a million bytes.
  const std::size_t cuts = c.received.size() > 4096 ? 1 : c.received.size() + 1;
  for (std::size_t cut = 0; cut < cuts; ++cut) {
    // Each cut needs a fresh stream, because the stream remembers between calls whether it is
    // inside a JSON line.
    GpsdStream stream;
    std::string passed;
    // The piece is a copy, not a const reference, because Take gets a writable buffer: it leaves
    // the bytes to keep at the front and returns their number.
    for (std::string piece : {c.received.substr(0, cut), c.received.substr(cut)}) {
      const std::size_t kept = stream.Take(piece.data(), piece.size());
      // Checked before the append, which would quietly clamp a count that is too large.
      ASSERT_LE(kept, piece.size());
      passed.append(piece, 0, kept);
    }
    ASSERT_EQ(passed, c.passed) << "cut at " << cut;
    EXPECT_EQ(stream.Watching(), c.watching) << "cut at " << cut;
    EXPECT_EQ(stream.JsonLines(), c.jsonLines) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(GpsdStream, GpsdLines, testing::ValuesIn(kCases));

// The line feed at the end is part of the command, and the comparison covers it.
TEST(GpsdStream, TheWatchCommandAsksForNmeaAndIsOneLine) {
  EXPECT_EQ(platform::kGpsdWatch, "?WATCH={\"enable\":true,\"nmea\":true}\n");
}

}  // namespace
