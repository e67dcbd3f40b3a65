/*
 * Cuts a captured byte stream into checksummed sentences and supplies the angle arithmetic for
 * judging the positions in them. ReadNmea walks the bytes once: well-framed sentences become lines
 * with their fields, malformed ones become problem texts, and an unfinished tail is kept apart. A
 * wrong checksum is only flagged on the line, so callers must look at that flag themselves. The
 * parsing and geometry functions keep no state and work in degrees.
 */
#include "nmea_reader.h"

#include <cctype>
#include <cmath>
#include <numbers>

namespace nmeasim_test {
namespace {

bool UpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// N commas give N + 1 fields, so an empty body yields one empty field.
std::vector<std::string> Cut(const std::string& body) {
  std::vector<std::string> fields(1);
  for (char c : body) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool DigitsDotDigits(const std::string& text, std::size_t before, std::size_t after) {
  // The length test comes first, which keeps text[before] in range.
  if (text.size() != before + 1 + after || text[before] != '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != before && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// With two degree digits, "4807.0380" splits into 48 and 07.0380, giving 48 + 7.038 / 60 =
// 48.1173.
bool Angle(const std::string& text, std::size_t degreeDigits, double& degrees) {
  if (!DigitsDotDigits(text, degreeDigits + 2, 4)) return false;
  const double whole = std::stod(text.substr(0, degreeDigits));
  const double minutes = std::stod(text.substr(degreeDigits));
  if (minutes >= 60.0) return false;
  degrees = whole + minutes / 60.0;
  return true;
}

double Rad(double d) {
  return d * std::numbers::pi / 180.0;
}

}  // namespace

unsigned XorOf(std::string_view body) {
  unsigned sum = 0;
  // Reading as unsigned char keeps bytes above 0x7F from being sign-extended into the sum.
  for (unsigned char c : body) sum ^= c;
  return sum;
}

Reading ReadNmea(std::string_view bytes) {
  Reading r;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t dollar = bytes.find('$', pos);
    if (dollar == std::string_view::npos) {
      r.trailing = std::string(bytes.substr(pos));
      break;
    }
    const std::size_t lf = bytes.find('\n', dollar);
    if (lf == std::string_view::npos) {
      r.trailing = std::string(bytes.substr(pos));
      break;
    }
    Line line;
    line.noiseBefore = std::string(bytes.substr(pos, dollar - pos));
    const std::string_view whole = bytes.substr(dollar, lf + 1 - dollar);
    const std::string where = " at byte " + std::to_string(dollar) + ": " + std::string(whole);
    // Moving on before the checks lets each continue below resume after this line feed.
    pos = lf + 1;
    // Six bytes is the frame with an empty body; testing that first keeps the indexes from
    // wrapping.
    if (whole.size() < 6 || whole[whole.size() - 2] != '\r' || whole[whole.size() - 5] != '*') {
      r.problems.push_back("not framed $...*HH CR LF" + where);
      continue;
    }
    line.body = std::string(whole.substr(1, whole.size() - 6));
    line.checksumText = std::string(whole.substr(whole.size() - 4, 2));
    // A sentence cut short and run into the next one shows up here as a second dollar sign.
    if (line.body.find_first_of("$*\r\n") != std::string::npos) {
      r.problems.push_back("stray framing character in the body" + where);
      continue;
    }
    if (!UpperHex(line.checksumText[0]) || !UpperHex(line.checksumText[1])) {
      r.problems.push_back("checksum not two upper-case hex digits" + where);
      continue;
    }
    // Both digits were checked above, so stoul cannot throw.
    line.checksumMatches = std::stoul(line.checksumText, nullptr, 16) == XorOf(line.body);
    line.fields = Cut(line.body);
    r.lines.push_back(std::move(line));
  }
  return r;
}

double DistanceMetres(double lat1, double lon1, double lat2, double lon2) {
  const double dLat = Rad(lat2 - lat1);
  const double dLon = Rad(lon2 - lon1);
  const double a =
      std::sin(dLat / 2) * std::sin(dLat / 2) +
      std::cos(Rad(lat1)) * std::cos(Rad(lat2)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Rounding can push the root just above 1, where asin would return NaN.
  return 2 * 6371008.8 * std::asin(std::min(1.0, std::sqrt(a)));
}

double BearingDegrees(double lat1, double lon1, double lat2, double lon2) {
  const double y = std::sin(Rad(lon2 - lon1)) * std::cos(Rad(lat2));
  const double x = std::cos(Rad(lat1)) * std::sin(Rad(lat2)) -
                   std::sin(Rad(lat1)) * std::cos(Rad(lat2)) * std::cos(Rad(lon2 - lon1));
  double b = std::atan2(y, x) * 180.0 / std::numbers::pi;
  // atan2 gives -180 to 180, so due west, -90, becomes 270.
  if (b < 0) b += 360.0;
  return b;
}

double AngleBetween(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  // Takes the shorter way round: 350 and 10 differ by 340, which gives 20.
  return d > 180.0 ? 360.0 - d : d;
}

bool ParseLatitude(const std::string& text, const std::string& hemisphere, double& degrees) {
  if (hemisphere != "N" && hemisphere != "S") return false;
  // The pole itself passes: "9000.0000" is accepted, "9000.0001" is not.
  if (!Angle(text, 2, degrees) || degrees > 90.0) return false;
  if (hemisphere == "S") degrees = -degrees;
  return true;
}

bool ParseLongitude(const std::string& text, const std::string& hemisphere, double& degrees) {
  if (hemisphere != "E" && hemisphere != "W") return false;
  if (!Angle(text, 3, degrees) || degrees > 180.0) return false;
  if (hemisphere == "W") degrees = -degrees;
  return true;
}

}  // namespace nmeasim_test
