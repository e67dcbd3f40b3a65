/*
 * Checks that the checksum is the exclusive or of the body's bytes and that its text is two
 * upper-case hexadecimal digits.
 */
#include "nmea/checksum.h"

#include <gtest/gtest.h>

namespace {

TEST(Checksum, XorOfTheBody) {
  // 0x61 ^ 0x62 is 0x03, and 0x03 ^ 0x63 is 0x60, which is 96.
  EXPECT_EQ(nmea::ComputeChecksum("abc"), 96);
  EXPECT_EQ(nmea::ComputeChecksum(""), 0);
  // A high byte must count as 255, not as a negative char.
  EXPECT_EQ(nmea::ComputeChecksum("\xff"), 255);
  EXPECT_EQ(nmea::ComputeChecksum("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"),
            0x68);
}

TEST(Checksum, TextIsTwoUpperCaseDigits) {
  struct Case {
    int value;
    const char* text;
  } cases[] = {{0, "00"}, {10, "0A"}, {96, "60"}, {171, "AB"}, {255, "FF"}};
  for (const auto& c : cases)
    EXPECT_EQ(nmea::ChecksumText(static_cast<std::int16_t>(c.value)), c.text) << c.value;
}

}  // namespace
