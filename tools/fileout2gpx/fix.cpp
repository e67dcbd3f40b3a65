/*
 * Decodes the text fields of one record into a Fix. DecodeFix checks the field count, status,
 * time, date and position in turn and stops at the first failure with a reason; speed, course and
 * magnetic variation come last, and a bad one costs only that value and adds a note. Angles are
 * whole numbers of a small unit of degree, so no floating point takes part. The formatting helpers
 * check nothing themselves and rely on the validators having run first.
 */
#include "fix.h"

#include <algorithm>
#include <array>

#include "text_escape.h"

namespace fileout2gpx {

namespace {

constexpr std::string_view kNull = "NULL";
// Fraction digits of the minutes that take part in the rounding; further
// digits are checked but below any precision we write.
constexpr std::size_t kMinuteFractionDigits = 12;

// True for empty text as well; callers that need a digit check the length themselves.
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
  // Two digits of minutes and at least one of degrees: 807 is 8 degrees 7 minutes. The upper bound
  // also keeps `degrees` from overflowing.
  if (whole.size() < 3 || whole.size() > maxDegreeDigits + 2) return std::nullopt;
  if (!AllDigits(whole) || !AllDigits(fraction)) return std::nullopt;

  std::int64_t degrees = 0;
  for (char c : whole.substr(0, whole.size() - 2)) degrees = degrees * 10 + (c - '0');
  const std::uint64_t wholeMinutes = TwoDigits(whole, whole.size() - 2);
  if (wholeMinutes >= 60 || degrees > maxDegrees) return std::nullopt;

  // The minutes as numerator / 10^digits; their share of a degree in units,
  // minutes / 60 * 10^8, rounded half up with one integer division.
  std::uint64_t numerator = wholeMinutes;
  // For 4807.038 the numerator becomes 7038 with 3 digits, is scaled by 10^5 to 703800000, and
  // divided by 60 gives 11730000 units, so the angle is 48.11730000 degrees.
  const std::size_t digits = std::min(fraction.size(), kMinuteFractionDigits);
  for (char c : fraction.substr(0, digits))
    numerator = numerator * 10 + static_cast<std::uint64_t>(c - '0');
  std::uint64_t divisor = 60;
  // Digits beyond the written precision enlarge the divisor instead of the numerator, which so
  // stays below 60 * 10^12 and fits easily in 64 bits.
  if (digits <= static_cast<std::size_t>(kDegreeDecimals)) {
    for (std::size_t i = digits; i < static_cast<std::size_t>(kDegreeDecimals); ++i)
      numerator *= 10;
  } else {
    for (std::size_t i = kDegreeDecimals; i < digits; ++i) divisor *= 10;
  }
  const std::uint64_t units = (numerator + divisor / 2) / divisor;

  const std::int64_t total = degrees * kDegreeUnit + static_cast<std::int64_t>(units);
  // Checked after rounding and on the sum, since the minutes can push an angle past the limit:
  // 9000.000 is a latitude, 9000.001 is not.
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

// 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079. AppendIsoTime tests for 80 on its own, so
// the two must change together.
int FullYear(unsigned twoDigits) {
  return twoDigits >= 80 ? 1900 + static_cast<int>(twoDigits) : 2000 + static_cast<int>(twoDigits);
}

bool Given(std::string_view field) {
  return !field.empty() && field != kNull;
}

// True when a plain decimal is below `limit`, or equal to it when `limitIncluded`.
bool Within(std::string_view plain, std::uint64_t limit, bool limitIncluded) {
  const std::size_t dot = plain.find('.');
  const std::string_view whole = plain.substr(0, dot);
  // Eighteen digits fit in 64 bits, so the loop below can't overflow.
  if (whole.size() > 18) return false;
  std::uint64_t value = 0;
  for (char c : whole) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  // Only when the whole parts are equal does the fraction matter: with 180 included, 180.00 passes
  // and 180.5 does not.
  if (value != limit) return value < limit;
  if (!limitIncluded) return false;
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : plain.substr(dot + 1);
  return fraction.find_first_not_of('0') == std::string_view::npos;
}

// Stores an optional decimal field into `out`, or leaves `out` empty and notes why.
void TakeDecimal(std::string_view field, std::string_view what, std::uint64_t limit,
                 bool limitIncluded, std::string& out, std::string& notes) {
  out.clear();
  if (!Given(field)) return;
  if (AssignNormalizedDecimal(out, field) && Within(out, limit, limitIncluded)) return;
  // A number out of range has already been stored in `out` by the normalizing step, so it must be
  // emptied again.
  out.clear();
  if (!notes.empty()) notes += "; ";
  notes += what;
  notes += ' ';
  notes += QuoteForMessage(field);
  notes += " left out (not a number in range)";
}

}  // namespace

std::optional<std::int64_t> ParseLatitude(std::string_view value, std::string_view hemisphere) {
  return Signed(ParseAngle(value, 2, 90), hemisphere, 'N', 'S');
}

std::optional<std::int64_t> ParseLongitude(std::string_view value, std::string_view hemisphere) {
  return Signed(ParseAngle(value, 3, 180), hemisphere, 'E', 'W');
}

void AppendDegrees(std::string& out, std::int64_t units) {
  // Digits written backwards into a small buffer, then appended at once.
  char text[32];
  char* p = text + sizeof text;
  std::uint64_t magnitude =
      units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
  for (int i = 0; i < kDegreeDecimals; ++i) {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  *--p = '.';
  // Runs at least once, so there is a digit before the point: 5 units give 0.00000005.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (units < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(text + sizeof text - p));
}

std::string FormatDegrees(std::int64_t units) {
  std::string text;
  AppendDegrees(text, units);
  return text;
}

// Wants hhmmss, then optionally a point with up to nine digits. A bare point passes; a leap
// second, 60, does not.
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
  // The month is tested first because DaysInMonth uses it as an index.
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// Both texts must have passed IsValidTime and IsValidDate. 225446.5 and 191194 give
// 1994-11-19T22:54:46.5Z.
void AppendIsoTime(std::string& out, std::string_view time, std::string_view date) {
  // "YYYY-MM-DDThh:mm:ss" assembled in place, then the fraction and "Z".
  char text[19] = {'2', '0', 0, 0, '-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0};
  if (TwoDigits(date, 4) >= 80) {
    text[0] = '1';
    text[1] = '9';
  }
  // Pairs of positions that turn ddmmyy round into year, month, day.
  constexpr int kFrom[] = {4, 5, 2, 3, 0, 1};
  constexpr int kTo[] = {2, 3, 5, 6, 8, 9};
  for (int i = 0; i < 6; ++i) text[kTo[i]] = date[static_cast<std::size_t>(kFrom[i])];
  constexpr int kTimeTo[] = {11, 12, 14, 15, 17, 18};
  for (int i = 0; i < 6; ++i) text[kTimeTo[i]] = time[static_cast<std::size_t>(i)];
  out.append(text, sizeof text);
  // Longer than 7 means digits follow the point; a bare point is dropped.
  if (time.size() > 7) out.append(time.substr(6));
  out += 'Z';
}

std::string IsoTime(std::string_view time, std::string_view date) {
  std::string iso;
  AppendIsoTime(iso, time, date);
  return iso;
}

// 007.50 becomes 7.50, .5 becomes 0.5 and 5. becomes 5; a sign, an exponent or a lone point is
// refused and leaves `out` as it was. `text` must not point into `out`, which is overwritten
// before the fraction is appended.
bool AssignNormalizedDecimal(std::string& out, std::string_view text) {
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  if (!AllDigits(whole) || !AllDigits(fraction)) return false;
  while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
  if (whole.empty()) whole = "0";
  out.assign(whole);
  if (!fraction.empty()) {
    out += '.';
    out.append(fraction);
  }
  return true;
}

std::optional<std::string> NormalizeDecimal(std::string_view text) {
  std::string plain;
  if (!AssignNormalizedDecimal(plain, text)) return std::nullopt;
  return plain;
}

bool DecodeFix(const Record& record, Fix& fix, std::string& reason) {
  const auto& f = record.fields;
  // The checks below index up to f[9] without asking for the size, and the messages spell out 10,
  // so both depend on kMinimumFields.
  if (f.size() < kMinimumFields) {
    reason = record.cutOff ? "cut off after " : "only ";
    reason += std::to_string(f.size());
    reason += record.cutOff
                  ? (f.size() == 1 ? " complete field" : " complete fields")
                  : (f.size() == 1 ? " field, at least 10 needed" : " fields, at least 10 needed");
    return false;
  }
  // Ahead of the position, so that a record without a fix is reported by its status and not by
  // empty coordinates.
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

  // Nothing fails from here on, so a refused record leaves `fix` untouched. The caller reuses the
  // object: every member must be set or cleared, or a value of the previous record would show up
  // in this one.
  fix.latitude = *latitude;
  fix.longitude = *longitude;
  fix.time.clear();
  AppendIsoTime(fix.time, f[1], f[9]);
  fix.notes.clear();
  TakeDecimal(f[7], "speed", kMaxKnots, false, fix.speedKnots, fix.notes);
  TakeDecimal(f[8], "course", 360, false, fix.courseDegrees, fix.notes);
  // Records may end before the variation and its direction; a missing field counts as not given
  // and makes no note.
  TakeDecimal(f.size() > 10 ? f[10] : std::string_view(), "magnetic variation", 180, true,
              fix.magvarDegrees, fix.notes);
  fix.magvarDirection = 0;
  if (f.size() > 11 && (f[11] == "E" || f[11] == "W")) fix.magvarDirection = f[11][0];
  return true;
}

}  // namespace fileout2gpx
