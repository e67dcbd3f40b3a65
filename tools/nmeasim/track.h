// The simulated vehicle: a position that moves at a steady speed along a
// gently winding course, one step per fix.
#pragma once

namespace nmeasim {

// A point on the earth in decimal degrees (north and east positive).
struct Position {
  double latitude = 0;
  double longitude = 0;
};

class Track {
 public:
  // Starts at start, moving at speedKnots, heading about baseCourse degrees.
  Track(Position start, double speedKnots, double baseCourse);

  const Position& position() const { return position_; }
  double speedKnots() const { return speedKnots_; }
  // The heading now, degrees clockwise from true north, in [0, 360).
  double Course() const;

  // Moves `seconds` (one by default) along the current course.
  void Step(double seconds = 1.0);

 private:
  Position position_;
  double speedKnots_;
  double baseCourse_;
  double elapsed_ = 0;  // seconds moved
};

// Where a great-circle run of distanceMetres from start on course degrees ends.
Position Destination(Position start, double course, double distanceMetres);

// Mean earth radius used for the moves, metres.
inline constexpr double kEarthRadiusMetres = 6371000.0;
// One knot in metres per second.
inline constexpr double kKnotMetresPerSecond = 1852.0 / 3600.0;

}  // namespace nmeasim
