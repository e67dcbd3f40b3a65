// A reader of NMEA 0183 output written for these tests alone: it shares no
// code with the simulator or the monitor, so that it checks them both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nmeasim_test {

struct Line {
  std::string body;          // between "$" and "*"
  std::string checksumText;  // the two characters after "*"
  std::string noiseBefore;   // bytes between the previous line and this "$"
  bool checksumMatches = false;
  std::vector<std::string> fields;  // the body cut at every comma
};

struct Reading {
  std::vector<Line> lines;
  std::vector<std::string> problems;  // framing faults, each with where it was
  std::string trailing;               // bytes after the last complete line
};

// Cuts a stream into lines framed "$" body "*" HH CR LF. Anything between a
// line's LF and the next "$" is noise; a line whose framing is wrong (no "*",
// not two upper-case hex digits, no CR LF) is reported as a problem.
Reading ReadNmea(std::string_view bytes);

// The XOR of the body's bytes, computed here.
unsigned XorOf(std::string_view body);

// Great-circle distance in metres between two points in decimal degrees.
double DistanceMetres(double lat1, double lon1, double lat2, double lon2);
// Initial great-circle bearing from the first point to the second, degrees.
double BearingDegrees(double lat1, double lon1, double lat2, double lon2);
// The smallest difference between two angles, degrees in [0, 180].
double AngleBetween(double a, double b);

// "ddmm.mmmm" with "N"/"S" (or "dddmm.mmmm" with "E"/"W") as decimal
// degrees; false when the text is not of that exact shape.
bool ParseLatitude(const std::string& text, const std::string& hemisphere, double& degrees);
bool ParseLongitude(const std::string& text, const std::string& hemisphere, double& degrees);

}  // namespace nmeasim_test
