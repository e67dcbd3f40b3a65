/*
 * Turns decoded fixes into GPX, CSV or GeoJSON text and pushes it into a ByteSink. The caller gets
 * a writer from MakeTrackWriter, then runs Begin once, AddPoint per fix and End once; another
 * order gives a broken document. Each point is built in member strings and leaves in one Write.
 * GPX and CSV carry nothing from point to point, so their End cannot fail. GeoJSON needs all
 * positions again at the end, so it keeps them in a temporary file, and its End returns false if
 * that file failed.
 */
#include "track_writer.h"

#include <cerrno>
#include <cstring>

#include "text_escape.h"

namespace fileout2gpx {

namespace {

// Decimals kept of a speed in knots: further digits are cut off, missing ones count as zero.
constexpr std::size_t kMicroDigits = 6;
// The header and the rows both loop up to this number, which keeps the columns in line.
constexpr std::size_t kCsvRawFields = 12;

class GpxWriter : public TrackWriter {
 public:
  // The creator text is copied, but the sink is only referred to and must outlive the writer.
  GpxWriter(ByteSink& sink, std::string_view creator) : sink_(sink), creator_(creator) {}

  void Begin(std::string_view trackName) override {
    std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"";
    AppendXmlEscaped(head, creator_);
    head +=
        "\"\n"
        " xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        " xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"\n"
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
        "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
        " <trk>\n";
    if (!trackName.empty()) {
      head += "  <name>";
      AppendXmlEscaped(head, trackName);
      head += "</name>\n";
    }
    head += "  <trkseg>\n";
    sink_.Write(head);
  }

  void AddPoint(const Fix& fix, const Record&) override {
    point_.assign("   <trkpt lat=\"");
    AppendDegrees(point_, fix.latitude);
    point_ += "\" lon=\"";
    // GPX longitudes run from -180 up to but not including 180: the same meridian.
    AppendDegrees(point_, fix.longitude == 180 * kDegreeUnit ? -fix.longitude : fix.longitude);
    // The time and the numbers are checked digits: nothing in them to escape.
    point_ += "\">\n    <time>";
    point_ += fix.time;
    point_ += "</time>\n";
    // The wrapper elements are written only when they will hold something, so a fix with neither
    // value gets no empty extension.
    if (!fix.speedKnots.empty() || !fix.courseDegrees.empty()) {
      point_ += "    <extensions>\n     <gpxtpx:TrackPointExtension>\n";
      if (!fix.speedKnots.empty()) {
        point_ += "      <gpxtpx:speed>";
        AppendMetresPerSecond(point_, fix.speedKnots);
        point_ += "</gpxtpx:speed>\n";
      }
      if (!fix.courseDegrees.empty()) {
        point_ += "      <gpxtpx:course>";
        point_ += fix.courseDegrees;
        point_ += "</gpxtpx:course>\n";
      }
      point_ += "     </gpxtpx:TrackPointExtension>\n    </extensions>\n";
    }
    point_ += "   </trkpt>\n";
    sink_.Write(point_);
  }

  bool End(std::string&) override {
    sink_.Write("  </trkseg>\n </trk>\n</gpx>\n");
    return true;
  }

 private:
  ByteSink& sink_;
  std::string creator_;
  // Kept as a member so that its storage is used again for the next point.
  std::string point_;
};

class CsvWriter : public TrackWriter {
 public:
  explicit CsvWriter(ByteSink& sink) : sink_(sink) {}

  void Begin(std::string_view) override {
    std::string header = "time,latitude,longitude,speed_kn,course_deg,magvar_deg,magvar_dir";
    for (std::size_t i = 0; i < kCsvRawFields; ++i) header += ",field" + std::to_string(i);
    header += ",more_fields\r\n";
    sink_.Write(header);
  }

  void AddPoint(const Fix& fix, const Record& record) override {
    row_.assign(fix.time);
    row_ += ',';
    AppendDegrees(row_, fix.latitude);
    row_ += ',';
    AppendDegrees(row_, fix.longitude);
    row_ += ',';
    row_ += fix.speedKnots;
    row_ += ',';
    row_ += fix.courseDegrees;
    row_ += ',';
    row_ += fix.magvarDegrees;
    row_ += ',';
    // Zero means no direction; appending it would put a NUL byte into the row.
    if (fix.magvarDirection != 0) row_ += fix.magvarDirection;
    // The comma is written even for a field the record lacks, so a short record still gives 7 + 12
    // + 1 = 20 columns.
    for (std::size_t i = 0; i < kCsvRawFields; ++i) {
      row_ += ',';
      if (i < record.fields.size()) AppendCsvTextCell(row_, record.fields[i]);
    }
    row_ += ',';
    more_.clear();
    // A record of 14 fields puts fields 12 and 13 here as "a;b;"; one of 12 or fewer leaves the
    // cell empty.
    for (std::size_t i = kCsvRawFields; i < record.fields.size(); ++i) {
      more_.append(record.fields[i]);
      more_ += ';';
    }
    AppendCsvTextCell(row_, more_);
    row_ += "\r\n";
    sink_.Write(row_);
  }

  bool End(std::string&) override { return true; }

 private:
  ByteSink& sink_;
  std::string row_;
  std::string more_;
};

class GeoJsonWriter : public TrackWriter {
 public:
  explicit GeoJsonWriter(ByteSink& sink) : sink_(sink) {}
  // Closing a file from tmpfile also deletes it.
  ~GeoJsonWriter() override {
    if (spool_ != nullptr) std::fclose(spool_);
  }

  void Begin(std::string_view trackName) override {
    trackName_ = trackName;
    // A failure here is only remembered: the points can still be written, and with fewer than two
    // of them the file is not needed at all.
    spool_ = std::tmpfile();
    if (spool_ == nullptr) spoolError_ = errno;
    sink_.Write("{\"type\":\"FeatureCollection\",\"features\":[");
  }

  void AddPoint(const Fix& fix, const Record& record) override {
    // Built apart from the feature because the same text goes both into the point and into the
    // spool.
    coordinates_.clear();
    coordinates_ += '[';
    AppendDegrees(coordinates_, fix.longitude);
    coordinates_ += ',';
    AppendDegrees(coordinates_, fix.latitude);
    coordinates_ += ']';

    // The comma goes before each feature but the first, since JSON allows none after the last.
    feature_.assign(points_ == 0 ? "\n" : ",\n");
    feature_ += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":";
    feature_ += coordinates_;
    feature_ += "},\"properties\":{\"time\":\"";
    feature_ += fix.time;
    feature_ += '"';
    AppendNumber("speed_kn", fix.speedKnots);
    AppendNumber("course_deg", fix.courseDegrees);
    AppendNumber("magvar_deg", fix.magvarDegrees);
    if (fix.magvarDirection != 0) {
      feature_ += ",\"magvar_dir\":\"";
      feature_ += fix.magvarDirection;
      feature_ += '"';
    }
    feature_ += ",\"fields\":[";
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (i > 0) feature_ += ',';
      AppendJsonString(feature_, record.fields[i]);
    }
    feature_ += "]}}";
    sink_.Write(feature_);

    // After the first error nothing more is spooled, as a line with a gap would be wrong. The file
    // holds positions as "[11,44],[12,45]", without the outer brackets, which CopyTrackLine adds.
    if (spool_ != nullptr && spoolError_ == 0) {
      if (points_ > 0) std::fputc(',', spool_);
      if (std::fwrite(coordinates_.data(), 1, coordinates_.size(), spool_) != coordinates_.size())
        spoolError_ = errno != 0 ? errno : EIO;
    }
    // Counted last: both separators above rely on 0 meaning that this is the first point.
    ++points_;
  }

  bool End(std::string& error) override {
    if (points_ >= 2) {
      if (!CopyTrackLine(error)) return false;
    }
    sink_.Write(points_ == 0 ? "]}\n" : "\n]}\n");
    return true;
  }

 private:
  // The value is copied as it stands, without quotes, so it must already be a JSON number. An
  // empty one leaves the property out.
  void AppendNumber(std::string_view name, const std::string& value) {
    if (value.empty()) return;
    feature_ += ",\"";
    feature_ += name;
    feature_ += "\":";
    feature_ += value;
  }

  bool CopyTrackLine(std::string& error) {
    // Flushing brings out write errors still hidden in the buffer. This comes before the head of
    // the line is written, so a failed spool never leaves half a feature in the output.
    if (spool_ == nullptr || spoolError_ != 0 || std::fflush(spool_) != 0) {
      error = "cannot keep the track line in a temporary file: ";
      error += std::strerror(spoolError_ != 0 ? spoolError_ : errno);
      return false;
    }
    std::string head =
        ",\n{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
    sink_.Write(head);
    // A stream must be flushed or repositioned between writing and reading; this also goes back to
    // the first position.
    std::rewind(spool_);
    char chunk[1 << 15];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, spool_)) > 0)
      sink_.Write(std::string_view(chunk, got));
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(spool_)) {
      error = "cannot read back the track line from its temporary file: ";
      error += std::strerror(errno);
      return false;
    }
    std::string tail = "]},\"properties\":{";
    if (!trackName_.empty()) {
      tail += "\"name\":";
      AppendJsonString(tail, trackName_);
      tail += ',';
    }
    tail += "\"points\":" + std::to_string(points_) + "}}";
    sink_.Write(tail);
    return true;
  }

  ByteSink& sink_;
  std::string trackName_;
  std::FILE* spool_ = nullptr;
  int spoolError_ = 0;
  std::uint64_t points_ = 0;
  std::string coordinates_;
  std::string feature_;
};

}  // namespace

// Integers only, so the rounding is exact. For "5.0", micro is 5000000; times 1852 plus 1800000
// gives 9261800000, and dividing by 3600000 leaves 2572, written as "2.572". The text must hold
// only digits and at most one dot, since nothing is checked here.
void AppendMetresPerSecond(std::string& out, std::string_view knots) {
  // Micro-knots, then millimetres per second rounded half up: 1 kn = 1852 m / 3600 s.
  const std::size_t dot = knots.find('.');
  std::uint64_t micro = 0;
  // Without a dot, substr up to npos takes the whole text.
  for (char c : knots.substr(0, dot)) micro = micro * 10 + static_cast<std::uint64_t>(c - '0');
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : knots.substr(dot + 1);
  for (std::size_t i = 0; i < kMicroDigits; ++i)
    micro = micro * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  const std::uint64_t millimetres = (micro * 1852 + 1'800'000) / 3'600'000;
  char text[32];
  char* p = text + sizeof text;
  std::uint64_t rest = millimetres;
  // The digits come out last first, so the buffer is filled from its end. Three decimals are
  // always written: 7 becomes ".007".
  for (int i = 0; i < 3; ++i) {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  *--p = '.';
  // Runs at least once, so a speed below 1 m/s still gets its leading 0.
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0);
  out.append(p, static_cast<std::size_t>(text + sizeof text - p));
}

std::string KnotsToMetresPerSecond(std::string_view knots) {
  std::string text;
  AppendMetresPerSecond(text, knots);
  return text;
}

std::unique_ptr<TrackWriter> MakeTrackWriter(Format format, ByteSink& sink,
                                             std::string_view creator) {
  switch (format) {
    case Format::kGpx:
      return std::make_unique<GpxWriter>(sink, creator);
    case Format::kCsv:
      return std::make_unique<CsvWriter>(sink);
    case Format::kGeoJson:
      return std::make_unique<GeoJsonWriter>(sink);
  }
  // Reached only with a value that is none of the enumerators.
  return nullptr;
}

}  // namespace fileout2gpx
