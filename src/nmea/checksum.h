// The NMEA 0183 checksum: the exclusive-or of every byte between "$" and "*".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nmea {

// 0 to 255. ComputeChecksum("abc") is 96.
std::int16_t ComputeChecksum(std::string_view body);

// Two upper-case hexadecimal digits, leading 0 kept: 0 -> "00", 10 -> "0A".
std::string ChecksumText(std::int16_t value);

}  // namespace nmea
