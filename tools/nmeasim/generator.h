// The receiver's output, one burst per simulated second: GPRMC, GPGGA,
// GPGSA and, every kSatelliteEvery seconds, three GPGSV sentences, with the
// faults asked for (broken checksums, periods without a fix, line noise).
#pragma once

#include <cstdint>
#include <random>
#include <string>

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
};

// GPGSV goes out with every burst whose second is a multiple of this.
inline constexpr int kSatelliteEvery = 5;

class Generator {
 public:
  explicit Generator(const Scenario& scenario);

  // The bytes of the next second's burst; the clock and the track then move on.
  std::string NextBurst();

  // Seconds since the start of the burst NextBurst will give next.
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
  std::string GsvBody(int index, int count) const;
  void Emit(std::string& out, const std::string& body);
  bool Chance(double percent);

  Scenario scenario_;
  Track track_;
  std::mt19937_64 random_;
  Satellite satellites_[12];
  std::int64_t second_ = 0;
};

}  // namespace nmeasim
