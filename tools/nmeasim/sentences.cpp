#include "nmeasim/sentences.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace nmeasim {
namespace {

// Degrees as whole degrees and minutes with four decimals, rounded once so
// that 59.99995 minutes carries into the next degree instead of showing 60.
std::string DegreesMinutes(double degrees, int degreeDigits) {
  const long long tenThousandths = std::llround(std::fabs(degrees) * 60.0 * 10000.0);
  const long long whole = tenThousandths / (60 * 10000);
  const long long minutes = tenThousandths % (60 * 10000);
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld%02lld.%04lld", degreeDigits, whole, minutes / 10000,
                minutes % 10000);
  return text;
}

// The simulated clock is the real one, which passes 2038 (32-bit systems:
// built with _TIME_BITS=64, see CMakeLists.txt; a C library older than
// glibc 2.34 has no 64-bit time there, and its dates stop in 2038).
#if !defined(__GLIBC__) || __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)
static_assert(sizeof(std::time_t) >= 8, "time_t must hold dates after 2038");
#endif

std::tm UtcParts(std::int64_t utcSeconds) {
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  return parts;
}

}  // namespace

// XORs the bytes between "$" and "*": "AB" gives 0x41 ^ 0x42 = 0x03 and is framed as $AB*03.
std::uint8_t BodyChecksum(std::string_view body) {
  std::uint8_t sum = 0;
  for (unsigned char c : body) sum ^= c;
  return sum;
}

// Takes the checksum as given and does not compare it with the body.
std::string FrameSentence(std::string_view body, std::uint8_t checksum) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(body.size() + 6);
  out += '$';
  out += body;
  out += '*';
  out += kHex[checksum >> 4];
  out += kHex[checksum & 0x0F];
  out += "\r\n";
  return out;
}

std::string FrameSentence(std::string_view body) {
  return FrameSentence(body, BodyChecksum(body));
}

std::string LatitudeFields(double degrees) {
  // Zero counts as north, and in LongitudeFields as east.
  return DegreesMinutes(degrees, 2) + (degrees < 0 ? ",S" : ",N");
}

std::string LongitudeFields(double degrees) {
  return DegreesMinutes(degrees, 3) + (degrees < 0 ? ",W" : ",E");
}

std::string TimeField(std::int64_t utcSeconds, int hundredths) {
  const std::tm t = UtcParts(utcSeconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec, hundredths);
  return text;
}

std::string DateField(std::int64_t utcSeconds) {
  const std::tm t = UtcParts(utcSeconds);
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900, so 2025 is held as 125 and shows as 25.
  std::snprintf(text, sizeof text, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
  return text;
}

}  // namespace nmeasim
