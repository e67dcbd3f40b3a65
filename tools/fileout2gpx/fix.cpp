#include "fix.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "text_escape.h"

namespace fileout2gpx {

namespace {

constexpr std::string_view kNull = "NULL";
// Fraction digits of the minutes that take part in the rounding; further
// digits are checked but below any precision we write.
constexpr std::size_t kMinuteFractionDigits = 12;

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

unsigned TwoDigits(std::string_view text, std::size_t at) {
  return static_cast<unsigned>(text[at] - '0') * 10 + static_cast<unsigned>(text[at + 1] - '0');
}

// "[d]ddmm[.mmm...]" as unsigned units of degree, exactly rounded.
std::optional<std::int64_t> ParseAngle(std::string_view text, std::size_t maxDegreeDigits,
                                       std::int64_t maxDegrees) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.size() < 3 || whole.size() > maxDegreeDigits + 2) return std::nullopt;
  if (!AllDigits(whole) || !AllDigits(fraction)) return std::nullopt;

  std::int64_t degrees = 0;
  for (char c : whole.substr(0, whole.size() - 2)) degrees = degrees * 10 + (c - '0');
  const std::uint64_t wholeMinutes = TwoDigits(whole, whole.size() - 2);
  if (wholeMinutes >= 60 || degrees > maxDegrees) return std::nullopt;

  // minutes / 60 = numerator / denominator, divided out digit by digit.
  std::uint64_t numerator = wholeMinutes;
  std::uint64_t denominator = 60;
  for (char c : fraction.substr(0, std::min(fraction.size(), kMinuteFractionDigits))) {
    numerator = numerator * 10 + static_cast<std::uint64_t>(c - '0');
    denominator *= 10;
  }
  std::uint64_t units = 0;
  std::uint64_t remainder = numerator;
  for (int i = 0; i < kDegreeDecimals; ++i) {
    remainder *= 10;
    units = units * 10 + remainder / denominator;
    remainder %= denominator;
  }
  if (2 * remainder >= denominator) ++units;

  const std::int64_t total = degrees * kDegreeUnit + static_cast<std::int64_t>(units);
  if (total > maxDegrees * kDegreeUnit) return std::nullopt;
  return total;
}

std::optional<std::int64_t> Signed(std::optional<std::int64_t> magnitude,
                                   std::string_view hemisphere, char positive, char negative) {
  if (!magnitude || hemisphere.size() != 1) return std::nullopt;
  if (hemisphere[0] == positive) return magnitude;
  if (hemisphere[0] == negative) return -*magnitude;
  return std::nullopt;
}

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

int FullYear(unsigned twoDigits) {
  return twoDigits >= 80 ? 1900 + static_cast<int>(twoDigits) : 2000 + static_cast<int>(twoDigits);
}

bool Given(std::string_view field) {
  return !field.empty() && field != kNull;
}

// Stores an optional decimal field into `out`, or leaves `out` empty and notes why.
void TakeDecimal(std::string_view field, std::string_view what, double limit, bool limitIncluded,
                 std::string& out, std::string& notes) {
  out.clear();
  if (!Given(field)) return;
  std::optional<std::string> value = NormalizeDecimal(field);
  bool ok = value.has_value();
  if (ok) {
    const double number = std::strtod(value->c_str(), nullptr);
    ok = limitIncluded ? number <= limit : number < limit;
  }
  if (!ok) {
    if (!notes.empty()) notes += "; ";
    notes += what;
    notes += ' ';
    notes += QuoteForMessage(field);
    notes += " left out (not a number in range)";
    return;
  }
  out = std::move(*value);
}

}  // namespace

std::optional<std::int64_t> ParseLatitude(std::string_view value, std::string_view hemisphere) {
  return Signed(ParseAngle(value, 2, 90), hemisphere, 'N', 'S');
}

std::optional<std::int64_t> ParseLongitude(std::string_view value, std::string_view hemisphere) {
  return Signed(ParseAngle(value, 3, 180), hemisphere, 'E', 'W');
}

void AppendDegrees(std::string& out, std::int64_t units) {
  if (units < 0) out += '-';
  const std::uint64_t magnitude =
      units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, magnitude / kDegreeUnit).ptr;
  out.append(digits, end);
  out += '.';
  std::uint64_t fraction = magnitude % kDegreeUnit;
  char decimals[kDegreeDecimals];
  for (int i = kDegreeDecimals - 1; i >= 0; --i) {
    decimals[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(decimals, kDegreeDecimals);
}

std::string FormatDegrees(std::int64_t units) {
  std::string text;
  AppendDegrees(text, units);
  return text;
}

bool IsValidTime(std::string_view time) {
  if (time.size() < 6 || !AllDigits(time.substr(0, 6))) return false;
  if (time.size() > 6) {
    const std::string_view fraction = time.substr(7);
    if (time[6] != '.' || fraction.size() > 9 || !AllDigits(fraction)) return false;
  }
  return TwoDigits(time, 0) < 24 && TwoDigits(time, 2) < 60 && TwoDigits(time, 4) < 60;
}

bool IsValidDate(std::string_view date) {
  if (date.size() != 6 || !AllDigits(date)) return false;
  const int day = static_cast<int>(TwoDigits(date, 0));
  const int month = static_cast<int>(TwoDigits(date, 2));
  const int year = FullYear(TwoDigits(date, 4));
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

std::string IsoTime(std::string_view time, std::string_view date) {
  std::string iso = std::to_string(FullYear(TwoDigits(date, 4)));
  iso += '-';
  iso.append(date.substr(2, 2));
  iso += '-';
  iso.append(date.substr(0, 2));
  iso += 'T';
  iso.append(time.substr(0, 2));
  iso += ':';
  iso.append(time.substr(2, 2));
  iso += ':';
  iso.append(time.substr(4, 2));
  if (time.size() > 7) iso.append(time.substr(6));
  iso += 'Z';
  return iso;
}

std::optional<std::string> NormalizeDecimal(std::string_view text) {
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!AllDigits(whole) || !AllDigits(fraction)) return std::nullopt;
  while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
  std::string plain = whole.empty() ? std::string("0") : std::string(whole);
  if (!fraction.empty()) {
    plain += '.';
    plain.append(fraction);
  }
  return plain;
}

bool DecodeFix(const Record& record, Fix& fix, std::string& reason) {
  const auto& f = record.fields;
  if (f.size() < kMinimumFields) {
    reason = record.cutOff ? "cut off at the end of the input after " : "only ";
    reason += std::to_string(f.size());
    reason += record.cutOff
                  ? (f.size() == 1 ? " complete field" : " complete fields")
                  : (f.size() == 1 ? " field, at least 10 needed" : " fields, at least 10 needed");
    return false;
  }
  if (f[2] != "A") {
    reason = "status " + QuoteForMessage(f[2]) + ", not A (no valid fix)";
    return false;
  }
  if (!IsValidTime(f[1])) {
    reason = "bad time " + QuoteForMessage(f[1]);
    return false;
  }
  if (!IsValidDate(f[9])) {
    reason = "bad date " + QuoteForMessage(f[9]);
    return false;
  }
  const std::optional<std::int64_t> latitude = ParseLatitude(f[3], f[4]);
  if (!latitude) {
    reason = "bad latitude " + QuoteForMessage(f[3]) + " " + QuoteForMessage(f[4]);
    return false;
  }
  const std::optional<std::int64_t> longitude = ParseLongitude(f[5], f[6]);
  if (!longitude) {
    reason = "bad longitude " + QuoteForMessage(f[5]) + " " + QuoteForMessage(f[6]);
    return false;
  }

  fix.latitude = *latitude;
  fix.longitude = *longitude;
  fix.time = IsoTime(f[1], f[9]);
  fix.notes.clear();
  TakeDecimal(f[7], "speed", 1e12, true, fix.speedKnots, fix.notes);
  TakeDecimal(f[8], "course", 360, false, fix.courseDegrees, fix.notes);
  TakeDecimal(f.size() > 10 ? f[10] : std::string_view(), "magnetic variation", 180, true,
              fix.magvarDegrees, fix.notes);
  fix.magvarDirection = 0;
  if (f.size() > 11 && (f[11] == "E" || f[11] == "W")) fix.magvarDirection = f[11][0];
  return true;
}

}  // namespace fileout2gpx
