// The receiver's output, one burst per simulated second (or per share of
// one): GPRMC, GPGGA, GPGSA and, every kSatelliteEvery seconds, three GPGSV
// sentences (GNRMC, GNGGA, GNGSA and GPGSV, GLGSV and GAGSV for a receiver
// of several systems), with the
// faults asked for (broken checksums, periods without a fix, line noise).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "nmeasim/track.h"

namespace nmeasim {

// What the simulated receiver does.
struct Scenario {
  Position start{44.4949, 11.3426};  // Bologna
  double speedKnots = 5.0;
  double course = 45.0;
  std::int64_t startTime = 0;     // UTC seconds since 1970 of the first burst
  double badChecksumPercent = 0;  // share of sentences sent with a wrong checksum
  double noisePercent = 0;        // share of gaps before a sentence that get noise bytes
  int noFixEvery = 0;  // with noFixLength: no fix for noFixLength s of every noFixEvery s
  int noFixLength = 0;
  std::uint64_t seed = 1;
  // The talker of RMC, GGA and GSA. GN, a receiver of several systems, also
  // sends the satellites of GLONASS (GLGSV) and Galileo (GAGSV).
  std::string talker = "GP";
  int fixesPerSecond = 1;  // bursts a simulated second, 1 to kMostFixesPerSecond
};

inline constexpr int kMostFixesPerSecond = 10;

// GPGSV goes out with every burst whose second is a multiple of this.
inline constexpr int kSatelliteEvery = 5;

class Generator {
 public:
  explicit Generator(const Scenario& scenario);

  // The bytes of the next burst; the clock and the track then move on, by a
  // second or by its share of one (Scenario::fixesPerSecond).
  std::string NextBurst();

  // Whole seconds since the start of the burst NextBurst will give next.
  std::int64_t second() const { return second_; }
  // Whether the given second (counted from the start) is one without a fix.
  bool NoFix(std::int64_t second) const;

 private:
  struct Satellite {
    int prn;
    double elevation;
    double azimuth;
    int snr;
  };

  std::string RmcBody(std::int64_t utc, bool fix) const;
  std::string GgaBody(std::int64_t utc, bool fix) const;
  std::string GsaBody(bool fix) const;
  // Sentence `index` of the `count` GSV sentences of `talker` for these
  // satellites, four to a sentence.
  std::string GsvBody(const char* talker, const Satellite* satellites, int total, int index,
                      int count) const;
  void Emit(std::string& out, const std::string& body);
  bool Chance(double percent);
  // The fraction of the second of the next burst, in hundredths.
  int Hundredths() const;

  Scenario scenario_;
  Track track_;
  std::mt19937_64 random_;
  Satellite satellites_[12];
  // Of a receiver of several systems: GLONASS and Galileo.
  Satellite glonass_[8];
  Satellite galileo_[8];
  std::int64_t second_ = 0;
  int tick_ = 0;  // the burst within the second
};

}  // namespace nmeasim
