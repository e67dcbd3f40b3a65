/*
 * Folds a sentence body into one byte and spells the low byte of a value as hexadecimal, 98 giving
 * "62".
 */
#include "nmea/checksum.h"

namespace nmea {

std::int16_t ComputeChecksum(std::string_view body) {
  unsigned sum = 0;
  // Without the cast, a negative char would set bits above the low eight.
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  return static_cast<std::int16_t>(sum);
}

std::string ChecksumText(std::int16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const unsigned v = static_cast<unsigned>(value);
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

}  // namespace nmea
