/*
 * Simulates a satellite receiver's serial output as NMEA sentences, one burst per fix. The
 * constructor draws the satellites from the seed; each NextBurst call then builds sentence bodies
 * from the track, the satellites and the clock, passes them through Emit, and moves the track and
 * clock on. The clock is second_ plus tick_, the fix within that second. Satellite setup and line
 * faults draw from the same random_, so adding, dropping or reordering a draw changes the output
 * that follows for a given seed.
 */
#include "nmeasim/generator.h"

#include <cmath>
#include <cstdio>

#include "nmeasim/sentences.h"

namespace nmeasim {
namespace {

// Satellites at or above this elevation are used for the fix.
constexpr double kMaskElevation = 10.0;
// Magnetic variation reported in GPRMC (about right for northern Italy).
constexpr const char* kVariation = "003.5,E";
// Antenna height above mean sea level, metres, and geoid separation.
constexpr double kAltitude = 54.0;
constexpr double kGeoid = 45.6;

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

Generator::Generator(const Scenario& scenario)
    : scenario_(scenario),
      track_(scenario.start, scenario.speedKnots, scenario.course),
      random_(scenario.seed) {
  static constexpr int kPrns[12] = {3, 6, 9, 11, 14, 17, 19, 22, 24, 28, 31, 32};
  for (int i = 0; i < 12; ++i) {
    Satellite& s = satellites_[i];
    s.prn = kPrns[i];
    // Elevation runs from 5.00 to 84.99 degrees, so some satellites may fall below the mask.
    s.elevation = 5.0 + static_cast<double>(random_() % 8000) / 100.0;
    s.azimuth = static_cast<double>(random_() % 36000) / 100.0;
    // An snr of 0 marks a satellite as not used, which the GGA count, the GSA list and the GSV
    // entries all test. The others get 28 to 47, and only they take a further draw.
    s.snr = s.elevation < kMaskElevation ? 0 : 28 + static_cast<int>(random_() % 20);
  }
  // The other systems draw from a generator of their own, so that a seed
  // gives the GPS receiver's output it always gave.
  std::mt19937_64 others(scenario.seed ^ 0x9E3779B97F4A7C15ull);
  for (int i = 0; i < 8; ++i) {
    // The arrays decay to pointers in the pairs, so list[i] writes to the member itself. Numbers
    // run 65, 68 up to 86 for the first list and 2, 6 up to 30 for the second.
    for (auto [list, prn] : {std::pair{glonass_, 65 + 3 * i}, std::pair{galileo_, 2 + 4 * i}}) {
      Satellite& s = list[i];
      s.prn = prn;
      s.elevation = 5.0 + static_cast<double>(others() % 8000) / 100.0;
      s.azimuth = static_cast<double>(others() % 36000) / 100.0;
      s.snr = s.elevation < kMaskElevation ? 0 : 25 + static_cast<int>(others() % 20);
    }
  }
}

int Generator::Hundredths() const {
  // At 5 fixes per second, tick 3 gives 60; at 3 per second the ticks give 0, 33 and 66.
  return tick_ * 100 / scenario_.fixesPerSecond;
}

bool Generator::NoFix(std::int64_t second) const {
  if (scenario_.noFixEvery <= 0 || scenario_.noFixLength <= 0) return false;
  // The gap closes each period: with noFixEvery 60 and noFixLength 10, seconds 50 to 59 of each
  // minute of the run have no fix.
  return second % scenario_.noFixEvery >= scenario_.noFixEvery - scenario_.noFixLength;
}

bool Generator::Chance(double percent) {
  // Returns before drawing, so a fault that is switched off uses up no random numbers.
  if (percent <= 0) return false;
  // 2.5 percent passes for 25000 of the 1000000 possible draws.
  return static_cast<double>(random_() % 1000000) < percent * 10000.0;
}

void Generator::Emit(std::string& out, const std::string& body) {
  if (Chance(scenario_.noisePercent)) {
    // Line noise: a few bytes of anything but "$", so that the next "$" is
    // still the start of the next sentence.
    const int length = 1 + static_cast<int>(random_() % 8);
    for (int i = 0; i < length; ++i) {
      char c;
      do c = static_cast<char>(random_() & 0xFF);
      while (c == '$');
      out += c;
    }
  }
  std::uint8_t sum = BodyChecksum(body);
  // The mask is 1 to 255, never 0, so the XOR is sure to change the checksum.
  if (Chance(scenario_.badChecksumPercent)) sum ^= static_cast<std::uint8_t>(1 + random_() % 255);
  out += FrameSentence(body, sum);
}

// $GPRMC,123519.00,A,4429.6940,N,01120.5560,E,005.0,045.0,230394,003.5,E,A*hh
std::string Generator::RmcBody(std::int64_t utc, bool fix) const {
  std::string body = scenario_.talker + "RMC," + TimeField(utc, Hundredths());
  // Without a fix the time and date remain, while position, speed, course and variation are left
  // empty.
  if (!fix) return body + ",V,,,,,,," + DateField(utc) + ",,,N";
  body += ",A," + LatitudeFields(track_.position().latitude) + ',' +
          LongitudeFields(track_.position().longitude) + ',' +
          Format("%05.1f", track_.speedKnots()) + ',' + Format("%05.1f", track_.Course()) + ',' +
          DateField(utc) + ',' + kVariation + ",A";
  return body;
}

// $GPGGA,123519.00,4429.6940,N,01120.5560,E,1,09,0.9,54.0,M,45.6,M,,*hh
std::string Generator::GgaBody(std::int64_t utc, bool fix) const {
  std::string body = scenario_.talker + "GGA," + TimeField(utc, Hundredths()) + ',';
  if (!fix) return body + ",,,,0,00,,,M,,M,,";
  int used = 0;
  for (const Satellite& s : satellites_) used += s.snr > 0;
  char count[16];
  std::snprintf(count, sizeof count, "%02d", used);
  // Swings the altitude by up to 1.5 m either way over about 232 seconds. It depends on second_
  // alone, so fixes within one second share a value.
  const double wobble = 1.5 * std::sin(static_cast<double>(second_) / 37.0);
  body += LatitudeFields(track_.position().latitude) + ',' +
          LongitudeFields(track_.position().longitude) + ",1," + count + ",0.9," +
          Format("%.1f", kAltitude + wobble) + ",M," + Format("%.1f", kGeoid) + ",M,,";
  return body;
}

// $GPGSA,A,3,03,06,09,11,14,17,19,22,24,28,,,1.8,0.9,1.5*hh
std::string Generator::GsaBody(bool fix) const {
  std::string body = scenario_.talker + (fix ? "GSA,A,3" : "GSA,A,1");
  int slots = 0;
  for (const Satellite& s : satellites_) {
    if (fix && s.snr > 0) {
      char prn[16];
      std::snprintf(prn, sizeof prn, ",%02d", s.prn);
      body += prn;
      ++slots;
    }
  }
  // Pads to 12 slots: ten used satellites are followed by two empty fields.
  for (; slots < 12; ++slots) body += ',';
  body += fix ? ",1.8,0.9,1.5" : ",,,";
  return body;
}

// $GPGSV,3,1,12,03,45,083,42,06,12,297,31,09,67,140,45,11,08,020,*hh
std::string Generator::GsvBody(const char* talker, const Satellite* satellites, int total,
                               int index, int count) const {
  char head[32];
  std::snprintf(head, sizeof head, "%sGSV,%d,%d,%02d", talker, count, index + 1, total);
  std::string body = head;
  // Four satellites per sentence: index 1 covers entries 4 to 7, and total ends a short last
  // group.
  for (int i = index * 4; i < index * 4 + 4 && i < total; ++i) {
    const Satellite& s = satellites[i];
    char entry[32];
    // The constellation turns slowly: a quarter of a degree of azimuth a minute.
    const double azimuth = std::fmod(s.azimuth + static_cast<double>(second_) / 240.0, 360.0);
    std::snprintf(entry, sizeof entry, ",%02d,%02d,%03d,", s.prn, static_cast<int>(s.elevation),
                  static_cast<int>(azimuth));
    body += entry;
    // The entry already ends in a comma, so an unused satellite keeps an empty signal field.
    if (s.snr > 0) {
      std::snprintf(entry, sizeof entry, "%02d", s.snr);
      body += entry;
    }
  }
  return body;
}

std::string Generator::NextBurst() {
  const std::int64_t utc = scenario_.startTime + second_;
  const bool fix = !NoFix(second_);
  std::string out;
  Emit(out, RmcBody(utc, fix));
  Emit(out, GgaBody(utc, fix));
  Emit(out, GsaBody(fix));
  if (tick_ == 0 && second_ % kSatelliteEvery == 0) {
    for (int i = 0; i < 3; ++i) Emit(out, GsvBody("GP", satellites_, 12, i, 3));
    if (scenario_.talker == "GN") {
      for (int i = 0; i < 2; ++i) Emit(out, GsvBody("GL", glonass_, 8, i, 2));
      for (int i = 0; i < 2; ++i) Emit(out, GsvBody("GA", galileo_, 8, i, 2));
    }
  }
  // Stepping after the sentences are built makes the first burst report the start position.
  track_.Step(1.0 / scenario_.fixesPerSecond);
  if (++tick_ == scenario_.fixesPerSecond) {
    tick_ = 0;
    ++second_;
  }
  return out;
}

}  // namespace nmeasim
