// The three output formats. Each writer streams: it writes every point as it
// comes and keeps nothing but what the closing part of its format needs.
//
// GPX 1.1: one <trk> with one <trkseg>, a <trkpt lat lon> with <time> per fix
// (longitude 180 E is written as -180, as the schema wants lon < 180).
// GPX 1.1 dropped the <speed> and <course> of GPX 1.0, so they go into the
// <extensions> of the point, in Garmin's widely used TrackPointExtension v2 (gpxtpx:speed
// in metres per second, gpxtpx:course in degrees).
//
// CSV (RFC 4180, CRLF line ends): a header, then per fix the time, latitude,
// longitude, speed in knots, course, magnetic variation and its direction,
// and the record's fields 0 to 11 as logged ("NULL" included), with any
// further fields in one last column, each followed by ";" as in the log.
//
// GeoJSON (RFC 7946): a FeatureCollection holding one Point Feature per fix
// with its properties, followed by a LineString Feature of the whole track
// when there are at least two fixes. Positions are [longitude, latitude].
// The line's positions are spooled to an unnamed temporary file while the
// points are written, so memory stays fixed.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "fix.h"
#include "output.h"
#include "record_reader.h"

namespace fileout2gpx {

enum class Format { kGpx, kCsv, kGeoJson };

class TrackWriter {
 public:
  virtual ~TrackWriter() = default;
  // Writes the head of the document; trackName may be empty.
  virtual void Begin(std::string_view trackName) = 0;
  // Writes one fix, decoded from `record`.
  virtual void AddPoint(const Fix& fix, const Record& record) = 0;
  // Writes the end of the document. False (with the reason in `error`) when
  // something the writer needed failed.
  virtual bool End(std::string& error) = 0;
};

// A writer of `format` into `sink`; `creator` names the program in the output.
std::unique_ptr<TrackWriter> MakeTrackWriter(Format format, ByteSink& sink,
                                             std::string_view creator);

// Speed in knots (a plain decimal below kMaxKnots) as metres per second with 3 decimals.
std::string KnotsToMetresPerSecond(std::string_view knots);
void AppendMetresPerSecond(std::string& out, std::string_view knots);

}  // namespace fileout2gpx
