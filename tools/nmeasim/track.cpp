#include "nmeasim/track.h"

#include <cmath>
#include <numbers>

namespace nmeasim {
namespace {

// The course swings this many degrees either side of the base course, once
// every kWanderPeriod seconds: a road or a sailing line, not a ruler.
constexpr double kWanderDegrees = 15.0;
constexpr double kWanderPeriod = 240.0;

double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}
double Degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

double Normalised(double degrees, double low) {
  // fmod keeps the sign of its first argument, so a negative remainder needs a full turn added:
  // -10 with low 0 becomes 350.
  double d = std::fmod(degrees - low, 360.0);
  if (d < 0) d += 360.0;
  return d + low;
}

}  // namespace

Track::Track(Position start, double speedKnots, double baseCourse)
    : position_(start), speedKnots_(speedKnots), baseCourse_(baseCourse) {}

double Track::Course() const {
  const double swing = kWanderDegrees * std::sin(2.0 * std::numbers::pi * elapsed_ / kWanderPeriod);
  double c = Normalised(baseCourse_ + swing, 0.0);
  if (c >= 360.0) c -= 360.0;
  return c;
}

void Track::Step(double seconds) {
  position_ = Destination(position_, Course(), speedKnots_ * kKnotMetresPerSecond * seconds);
  elapsed_ += seconds;
}

Position Destination(Position start, double course, double distanceMetres) {
  const double phi1 = Radians(start.latitude);
  const double lambda1 = Radians(start.longitude);
  const double theta = Radians(course);
  const double delta = distanceMetres / kEarthRadiusMetres;
  const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) +
                                std::cos(phi1) * std::sin(delta) * std::cos(theta));
  const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                              std::cos(delta) - std::sin(phi1) * std::sin(phi2));
  // The sum may pass the date line: 181 degrees comes back as -179.
  return Position{Degrees(phi2), Normalised(Degrees(lambda2), -180.0)};
}

}  // namespace nmeasim
