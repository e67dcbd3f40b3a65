// Decoding a logged record into a fix: signed decimal degrees, an ISO 8601
// UTC time, and the speed, course and magnetic variation as numbers.
//
//   GPRMC;123519.25;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;W;
//   -> 48.11730000 11.51666667 1994-03-23T12:35:19.25Z 22.4 kn 84.4 deg 3.1 W
//
// Record fields by index: 0 type, 1 time hhmmss[.sss], 2 status, 3 latitude
// ddmm.mmmm, 4 N/S, 5 longitude dddmm.mmmm, 6 E/W, 7 speed in knots, 8 course
// in degrees, 9 date ddmmyy, 10 magnetic variation, 11 its direction E/W (only
// in records of sentences that carry more than the magnetic-variation
// direction: the last field of a sentence is never logged).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record_reader.h"

namespace fileout2gpx {

// Coordinates are kept as integers in units of 10^-kDegreeDecimals degree.
inline constexpr int kDegreeDecimals = 8;
inline constexpr std::int64_t kDegreeUnit = 100'000'000;
// Speeds from this many knots up are taken for noise.
inline constexpr std::uint64_t kMaxKnots = 1'000'000;
// A record needs the fields up to the date.
inline constexpr std::size_t kMinimumFields = 10;

struct Fix {
  std::int64_t latitude = 0;   // north positive
  std::int64_t longitude = 0;  // east positive
  std::string time;            // "YYYY-MM-DDThh:mm:ss[.s...]Z"
  std::string speedKnots;      // a plain decimal number below kMaxKnots, or empty when not given
  std::string courseDegrees;   // likewise, 0 <= course < 360
  std::string magvarDegrees;   // likewise, 0 <= variation <= 180
  char magvarDirection = 0;    // 'E', 'W', or 0 when the record does not say
  std::string notes;           // values left out, for a warning; empty when none
};

// Latitude "ddmm.mmmm" with "N" or "S" as signed units; nullopt when malformed or out of range.
std::optional<std::int64_t> ParseLatitude(std::string_view value, std::string_view hemisphere);
// Longitude "dddmm.mmmm" with "E" or "W" as signed units; nullopt when malformed or out of range.
std::optional<std::int64_t> ParseLongitude(std::string_view value, std::string_view hemisphere);
// Appends signed units as a decimal number of degrees with kDegreeDecimals decimals.
void AppendDegrees(std::string& out, std::int64_t units);
std::string FormatDegrees(std::int64_t units);

// True for "hhmmss" or "hhmmss.s..." (at most 9 fraction digits) naming a real time of day.
bool IsValidTime(std::string_view time);
// True for "ddmmyy" naming a real date (years 80-99 are 19xx, 00-79 are 20xx).
bool IsValidDate(std::string_view date);
// ISO 8601 UTC time of a valid time and date field.
std::string IsoTime(std::string_view time, std::string_view date);
void AppendIsoTime(std::string& out, std::string_view time, std::string_view date);

// A non-negative decimal number in plain form ("022.40" -> "22.40", ".5" -> "0.5",
// "7." -> "7"); nullopt when the text is not one.
std::optional<std::string> NormalizeDecimal(std::string_view text);
// The same into `out`; false (with `out` in any state) when the text is not one.
bool AssignNormalizedDecimal(std::string& out, std::string_view text);

// Fills `fix` from a record; on failure returns false and says why in `reason`.
bool DecodeFix(const Record& record, Fix& fix, std::string& reason);

}  // namespace fileout2gpx
