// NMEA 0183 sentence text as a receiver sends it: the checksum, the framing
// and the field formats of GPRMC, GPGGA, GPGSA and GPGSV.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nmeasim {

// The XOR of every byte of the body (the text between "$" and "*").
std::uint8_t BodyChecksum(std::string_view body);

// "$" + body + "*" + two upper-case hex digits of checksum + CR LF.
std::string FrameSentence(std::string_view body, std::uint8_t checksum);

// The same with the body's own checksum.
std::string FrameSentence(std::string_view body);

// Latitude in decimal degrees as "ddmm.mmmm,N" (or S).
std::string LatitudeFields(double degrees);

// Longitude in decimal degrees as "dddmm.mmmm,E" (or W).
std::string LongitudeFields(double degrees);

// UTC seconds since 1970 and hundredths as "hhmmss.ss".
std::string TimeField(std::int64_t utcSeconds, int hundredths = 0);

// UTC seconds since 1970 as "ddmmyy".
std::string DateField(std::int64_t utcSeconds);

}  // namespace nmeasim
