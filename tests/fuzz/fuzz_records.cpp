// Fuzz target: fileout2gpx on arbitrary log bytes, from the record reader to
// the three output formats.
//
// Input: the first byte is a plan, the rest is the log.
//   bits 0-5 of the plan, plus 1: how many bytes each Feed gets (1 to 64);
//   bit 6: an empty Feed between chunks;
//   bit 7: every other chunk is a single byte.
//
// Checked on every input (abort on a violation; crashes and sanitizer reports
// abort by themselves):
// - the reader's reports, with the log fed whole, equal those of the same
//   reader reused after Finish for the log fed in the plan's chunks;
// - the reports cut the log into consecutive pieces that cover it: garbage
//   only at the start, then records and run-aways, each beginning where the
//   one before ended (a cut-off record ends with its unfinished field, which
//   holds no ";"); a record's text is the log's bytes at its offset and is
//   its fields each followed by ";", within the reader's limits;
// - a plain reference cutter, which knows no limits, gives the same reports
//   whenever the log has no field or record near those limits;
// - every fix decoded has latitude in [-90, 90], longitude in [-180, 180],
//   both the record's fields read back ([d]ddmm.m with minutes below 60 and
//   a hemisphere letter), and a real ISO 8601 UTC time made of the record's
//   time and date fields;
//   a record that a strict grammar of its own calls well formed is accepted,
//   with the coordinates that grammar computes; one that is not status A or
//   has fewer than 10 fields is not;
// - the converter, fed the log in the plan's chunks, writes the three formats
//   at once; its warnings name byte offsets inside the log, one at each
//   run-away, at the garbage and at each record it skips, cuts off or leaves
//   values out of;
// - GPX, read by libxml2: well-formed XML 1.0 with its namespaces declared
//   (balanced tags, attribute values and text without a raw "<" or a "&"
//   that starts no entity, valid UTF-8, no control bytes), one <trkpt> per
//   fix with its lat, lon and time, the track name decoded back to the name
//   given;
// - GeoJSON, read by nlohmann-json: valid JSON in valid UTF-8 without a raw
//   control byte inside a string, one Point per fix with its coordinates (as
//   written, digit for digit), time and fields (decoded back to the logged
//   bytes, controls and broken UTF-8 as U+FFFD), and the LineString of the
//   same positions;
// - CSV: valid UTF-8 with no control byte but the CR LF line ends, parses
//   back (RFC 4180, read here: the format is that small) into a header and
//   one row of 20 columns per fix, the
//   computed columns in printable ASCII and the raw columns equal to the
//   logged fields with controls and broken UTF-8 as U+FFFD, after a "'" where
//   a field begins as a spreadsheet formula.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <nlohmann/json.hpp>

#include "converter.h"
#include "fix.h"
#include "output.h"
#include "record_reader.h"
#include "track_writer.h"

namespace {

using fileout2gpx::kMaxFields;
using fileout2gpx::kMaxRecordBytes;

constexpr std::size_t kTrackNameBytes = 24;
constexpr std::size_t kCsvColumns = 20;
// The reference cutter is compared when no field or record comes this close to the limits.
constexpr std::size_t kModelFieldBytes = kMaxRecordBytes - 24;
constexpr std::size_t kModelFields = kMaxFields - 4;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_records: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Aborts with the message, which is only put together when the condition fails.
#define CHECK(condition, message)    \
  do {                               \
    if (!(condition)) Fail(message); \
  } while (false)

// One report of the reader, copied out of its buffer.
struct Event {
  char kind = 0;  // 'r' record, 'w' run-away, 'g' garbage
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // run-away and garbage: their bytes; record: its text
  std::string text;
  std::vector<std::string> fields;
  bool cutOff = false;
  bool operator==(const Event&) const = default;
};

std::string Describe(const Event& e) {
  std::string s(1, e.kind);
  s += "@" + std::to_string(e.offset) + "+" + std::to_string(e.length);
  if (e.kind == 'r') s += (e.cutOff ? " cut " : " ") + std::to_string(e.fields.size()) + " fields";
  return s;
}

class EventLog : public fileout2gpx::RecordSink {
 public:
  void OnRecord(const fileout2gpx::Record& record) override {
    Event e;
    e.kind = 'r';
    e.offset = record.offset;
    e.length = record.text.size();
    e.text = record.text;
    e.fields.reserve(record.fields.size());
    for (std::string_view field : record.fields) e.fields.emplace_back(field);
    e.cutOff = record.cutOff;
    events.push_back(std::move(e));
  }
  void OnRunaway(std::uint64_t offset, std::uint64_t length) override {
    events.push_back({'w', offset, length, {}, {}, false});
  }
  void OnGarbage(std::uint64_t offset, std::uint64_t length) override {
    events.push_back({'g', offset, length, {}, {}, false});
  }
  std::vector<Event> events;
};

// How the plan cuts the log into Feed calls.
struct Plan {
  explicit Plan(std::uint8_t byte)
      : chunk(1 + (byte & 0x3F)), emptyFeeds((byte & 0x40) != 0), singles((byte & 0x80) != 0) {}
  template <typename Feed>
  void Run(std::string_view log, Feed feed) const {
    std::size_t at = 0;
    for (int n = 0; at < log.size(); ++n) {
      const std::size_t take = std::min(singles && n % 2 == 1 ? 1 : chunk, log.size() - at);
      feed(log.data() + at, take);
      at += take;
      if (emptyFeeds) feed(log.data() + at, 0);
    }
  }
  std::size_t chunk;
  bool emptyFeeds;
  bool singles;
};

void CompareEvents(const std::vector<Event>& expected, const std::vector<Event>& got,
                   const std::string& what) {
  const std::size_t n = std::min(expected.size(), got.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!(expected[i] == got[i]))
      Fail(what + ": report " + std::to_string(i) + " is " + Describe(got[i]) + ", should be " +
           Describe(expected[i]));
  CHECK(expected.size() == got.size(), what + ": " + std::to_string(got.size()) +
                                           " reports, should be " +
                                           std::to_string(expected.size()));
}

// A record type: RMC of a talker, two capital letters but a maker's "P"
// first, then "RMC" (GPRMC, GNRMC, ...).
bool TypeByteFits(std::size_t i, char c) {
  if (i >= 2) return c == std::string_view("RMC")[i - 2];
  return c >= 'A' && c <= 'Z' && (i == 1 || c != 'P');
}
bool StartsWithType(std::string_view s) {
  if (s.size() < 5) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if (!TypeByteFits(i, s[i])) return false;
  return true;
}
// Shorter than a type and its beginning: of GPRMC, or of any type with its
// "R" (a capital or two alone may be a field as well).
bool BeginsLikeType(std::string_view s) {
  if (s.size() >= 5) return false;
  if (std::string_view("GPRMC").substr(0, s.size()) == s) return true;
  if (s.size() < 3) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!TypeByteFits(i, s[i])) return false;
  return true;
}
// Where the first type in `s` begins, or npos.
std::size_t FindType(std::string_view s) {
  for (std::size_t i = 0; i + 5 <= s.size(); ++i)
    if (StartsWithType(s.substr(i))) return i;
  return std::string_view::npos;
}

// The reports must cut the log into consecutive pieces that cover it.
void CheckPieces(std::string_view log, const std::vector<Event>& events) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const auto name = [&] { return "report " + std::to_string(i) + " " + Describe(e); };
    CHECK(e.offset == at,
          name() + " does not begin where the one before ended (" + std::to_string(at) + ")");
    CHECK(e.offset + e.length <= log.size(), name() + " runs past the input");
    if (e.kind == 'g') {
      CHECK(i == 0 && e.length > 0, name() + ": garbage other than at the start");
      at += e.length;
      continue;
    }
    CHECK(StartsWithType(log.substr(e.offset)) || (e.kind == 'r' && e.fields.empty() && e.cutOff &&
                                                   BeginsLikeType(log.substr(e.offset))),
          name() + " does not begin with the record type");
    if (e.kind == 'w') {
      const std::string_view piece = log.substr(e.offset, e.length);
      CHECK(e.length > kMaxRecordBytes ||
                static_cast<std::size_t>(std::count(piece.begin(), piece.end(), ';')) >= kMaxFields,
            name() + ": a run-away within the limits");
      at += e.length;
      continue;
    }
    // A record: its text is the log's bytes, its fields each followed by ";".
    CHECK(log.substr(e.offset, e.length) == e.text, name() + ": text differs from the input");
    std::string joined;
    for (const std::string& field : e.fields) {
      CHECK(field.find(';') == std::string::npos, name() + ": a field holds ';'");
      joined += field;
      joined += ';';
    }
    CHECK(joined == e.text, name() + ": text is not its fields");
    CHECK(e.text.size() <= kMaxRecordBytes && e.fields.size() <= kMaxFields,
          name() + ": a record over the limits was kept");
    CHECK(!e.fields.empty() ? StartsWithType(e.fields[0]) : e.cutOff,
          name() + ": first field is not the type");
    // The unfinished field of a cut-off record runs up to the next report.
    const std::uint64_t end = i + 1 < events.size() ? events[i + 1].offset : log.size();
    CHECK(end >= e.offset + e.length, name() + ": the next report begins inside it");
    const std::string_view tail = log.substr(e.offset + e.length, end - e.offset - e.length);
    CHECK(tail.empty() != e.cutOff,
          name() + ": cut off without an unfinished field, or not cut off with one");
    CHECK(tail.find(';') == std::string_view::npos, name() + ": unfinished field holds ';'");
    at = end;
  }
  CHECK(at == log.size(), "the reports end at " + std::to_string(at) + " of " +
                              std::to_string(log.size()) + " bytes");
}

// The reference cutter: the log's ";"-ended fields, a record wherever a field
// starts with the type, a field with the type inside split before it (the
// record before is cut off there), and an unfinished last field that is or
// begins like a type making a cut-off record of no fields. Returns nothing
// when a record, or a field the reader must keep, comes near the reader's
// limits; garbage and the part of a field before the type may be any length.
std::optional<std::vector<Event>> ReferenceCut(std::string_view log) {
  std::vector<Event> events;
  std::optional<Event> record;
  std::uint64_t garbage = 0;
  bool tooBig = false;
  const auto flushGarbage = [&] {
    if (garbage > 0) events.push_back({'g', 0, garbage, {}, {}, false});
    garbage = 0;
  };
  const auto endRecord = [&](bool cutOff) {
    if (!record) return;
    record->cutOff = cutOff;
    record->length = record->text.size();
    if (record->fields.size() > kModelFields || record->text.size() > kModelFieldBytes)
      tooBig = true;
    events.push_back(*record);
    record.reset();
  };
  const auto startRecord = [&](std::uint64_t offset) {
    flushGarbage();
    record = Event{'r', offset, 0, {}, {}, false};
  };
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t semicolon = log.find(';', at);
    const bool finished = semicolon != std::string_view::npos;
    std::string_view field = log.substr(at, (finished ? semicolon : log.size()) - at);
    std::uint64_t offset = at;
    bool split = false;
    if (!StartsWithType(field)) {
      const std::size_t inside = FindType(field);
      split = inside != std::string_view::npos;
      if (split) {
        if (record) {
          endRecord(true);
        } else {
          garbage += inside;
        }
        field.remove_prefix(inside);
        offset += inside;
      }
    }
    if (finished) {
      if (StartsWithType(field)) {
        endRecord(false);
        startRecord(offset);
      }
      if (record) {
        if (field.size() > kModelFieldBytes) return std::nullopt;
        record->fields.emplace_back(field);
        record->text += field;
        record->text += ';';
      } else {
        garbage += field.size() + 1;
      }
      at = semicolon + 1;
    } else {
      const bool kept = StartsWithType(field) || BeginsLikeType(field) || (record && !split);
      if (kept && field.size() > kModelFieldBytes) return std::nullopt;
      if (StartsWithType(field) || BeginsLikeType(field)) {
        endRecord(false);
        startRecord(offset);
        endRecord(true);
      } else if (record) {
        endRecord(true);
      } else {
        garbage += field.size();
      }
      at = log.size();
    }
  }
  endRecord(false);
  flushGarbage();
  if (tooBig) return std::nullopt;
  return events;
}

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

bool RealDate(int year, int month, int day) {
  using namespace std::chrono;
  return year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day)))
      .ok();
}

// "YYYY-MM-DDThh:mm:ss[.f{1,9}]Z" naming a real instant.
bool WellFormedIsoTime(std::string_view t) {
  if (t.size() < 20 || t.back() != 'Z') return false;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
  for (std::size_t i : {0, 5, 8, 11, 14, 17})
    if (!Digits(t.substr(i, i == 0 ? 4 : 2))) return false;
  if (t.size() > 20 && (t[19] != '.' || t.size() > 30 || !Digits(t.substr(20, t.size() - 21))))
    return false;
  if (t.size() == 20 && t[19] != 'Z') return false;
  const int year = Number(t.substr(0, 4));
  return year >= 1980 && year <= 2079 &&
         RealDate(year, Number(t.substr(5, 2)), Number(t.substr(8, 2))) &&
         Number(t.substr(11, 2)) < 24 && Number(t.substr(14, 2)) < 60 &&
         Number(t.substr(17, 2)) < 60;
}

bool PlainDecimal(std::string_view s) {
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return Digits(s) && (s.size() == 1 || s[0] != '0');
  const std::string_view whole = s.substr(0, dot);
  return Digits(whole) && (whole.size() == 1 || whole[0] != '0') && Digits(s.substr(dot + 1));
}

// Whether the plain decimal s is below limit (or equal to it, with orEqual),
// exactly: a double would round 359.99999999999999 up to 360.
bool DecimalBelow(std::string_view s, unsigned limit, bool orEqual) {
  const std::size_t dot = std::min(s.find('.'), s.size());
  if (dot > 9) return false;
  const unsigned whole = static_cast<unsigned>(Number(s.substr(0, dot)));
  const std::string_view fraction = s.substr(std::min(dot + 1, s.size()));
  const bool exact = fraction.find_first_not_of('0') == std::string_view::npos;
  return whole < limit || (orEqual && whole == limit && exact);
}

double PlainValue(std::string_view s) {
  return std::strtod(std::string(s).c_str(), nullptr);
}

// Degrees of "[d]ddmm.m+" with `degreeDigits` degree digits, or nothing when not of that form.
std::optional<double> StrictAngle(std::string_view s, std::size_t degreeDigits, double max) {
  const std::size_t dot = s.find('.');
  if (dot != degreeDigits + 2 || !Digits(s.substr(0, dot)) || s.size() - dot - 1 < 1 ||
      s.size() - dot - 1 > 6 || !Digits(s.substr(dot + 1)))
    return std::nullopt;
  const double minutes = PlainValue(s.substr(degreeDigits));
  const double degrees = Number(s.substr(0, degreeDigits)) + minutes / 60;
  if (minutes >= 60 || degrees > max) return std::nullopt;
  return degrees;
}

bool OptionalDecimal(std::string_view s, double below) {
  if (s == "NULL") return true;
  const std::size_t dot = s.find('.');
  return dot != std::string_view::npos && Digits(s.substr(0, dot)) && Digits(s.substr(dot + 1)) &&
         PlainValue(s) < below;
}

// A record as a healthy receiver has it logged, by a grammar of this target's
// own: its latitude and longitude in degrees, or nothing when it is not one.
std::optional<std::pair<double, double>> WellFormed(const Event& e) {
  const std::vector<std::string>& f = e.fields;
  if (e.cutOff || (f.size() != 11 && f.size() != 12) || f[0] != "GPRMC" || f[2] != "A")
    return std::nullopt;
  const std::string_view time = f[1];
  if (time.size() != 6 &&
      (time.size() < 8 || time.size() > 10 || time[6] != '.' || !Digits(time.substr(7))))
    return std::nullopt;
  if (!Digits(time.substr(0, 6)) || Number(time.substr(0, 2)) > 23 ||
      Number(time.substr(2, 2)) > 59 || Number(time.substr(4, 2)) > 59)
    return std::nullopt;
  const std::string_view date = f[9];
  if (date.size() != 6 || !Digits(date)) return std::nullopt;
  const int yy = Number(date.substr(4, 2));
  if (!RealDate(yy >= 80 ? 1900 + yy : 2000 + yy, Number(date.substr(2, 2)),
                Number(date.substr(0, 2))))
    return std::nullopt;
  const std::optional<double> lat = StrictAngle(f[3], 2, 89.99);
  const std::optional<double> lon = StrictAngle(f[5], 3, 179.99);
  if (!lat || !lon || (f[4] != "N" && f[4] != "S") || (f[6] != "E" && f[6] != "W"))
    return std::nullopt;
  if (!OptionalDecimal(f[7], 1000) || !OptionalDecimal(f[8], 360) || !OptionalDecimal(f[10], 180))
    return std::nullopt;
  if (f.size() == 12 && f[11] != "E" && f[11] != "W" && f[11] != "NULL") return std::nullopt;
  return std::make_pair(f[4] == "S" ? -*lat : *lat, f[6] == "W" ? -*lon : *lon);
}

// Code point of the UTF-8 sequence at s[at] and its length; length 0 when ill-formed.
std::pair<std::uint32_t, std::size_t> DecodeUtf8(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t n;
  std::uint32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (s.size() - at < n) return {0, 0};
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = cp << 6 | (b(i) & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void CheckUtf8(std::string_view s, const std::string& what) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = DecodeUtf8(s, i).second;
    if (n == 0) Fail(what + ": ill-formed UTF-8 at byte " + std::to_string(i));
    i += n;
  }
}

// A field or name as any of the three formats writes it: characters of
// well-formed UTF-8 as they are, but for controls (C0, DEL, C1) and U+FFFE,
// U+FFFF; U+FFFD for each of those and for each byte that is no UTF-8.
std::string AsPlainText(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size();) {
    const auto [cp, n] = DecodeUtf8(field, i);
    const bool plain =
        n > 0 && cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0) && cp != 0xFFFE && cp != 0xFFFF;
    if (plain) {
      out.append(field.substr(i, n));
    } else {
      out += kReplacement;
    }
    i += n > 0 ? n : 1;
  }
  return out;
}

// A field as a GeoJSON string must read back as its plain text.
std::string AsUnicode(std::string_view field) {
  return AsPlainText(field);
}

// A field in the CSV: its plain text, after a "'" when it begins as a
// spreadsheet formula would.
std::string AsCsvText(std::string_view field) {
  const bool formula =
      !field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos;
  return (formula ? "'" : "") + AsPlainText(field);
}

// A name as XML text must read back as its plain text.
std::string AsXmlText(std::string_view name) {
  return AsPlainText(name);
}

struct Point {
  std::string lat, lon, time;
};

struct Gpx {
  std::vector<Point> points;
  std::vector<std::string> names;  // of the track
};

// libxml2 reports every error here; the first one fails the document.
void KeepXmlError(void* first, xmlErrorPtr error) {
  std::string& message = *static_cast<std::string*>(first);
  if (error != nullptr && error->level >= XML_ERR_ERROR && message.empty())
    message = error->message != nullptr ? error->message : "an error without a message";
}

std::string XmlText(const xmlChar* text) {
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// An element's name as written: "gpxtpx:speed", "trkpt".
std::string QualifiedName(const xmlNode* node) {
  const std::string name = XmlText(node->name);
  return node->ns != nullptr && node->ns->prefix != nullptr ? XmlText(node->ns->prefix) + ":" + name
                                                            : name;
}

// The points and names below `node`, whose path of element names is `path`.
void CollectGpx(const xmlNode* node, std::string& path, Gpx& gpx) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = QualifiedName(node);
    const std::size_t parent = path.size();
    if (name == "trkpt") {
      CHECK(path == "gpx/trk/trkseg", "GPX: trkpt outside gpx/trk/trkseg");
      Point p;
      for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
        if (XmlText(a->name) == "lat") p.lat = XmlText(value);
        if (XmlText(a->name) == "lon") p.lon = XmlText(value);
        xmlFree(value);
      }
      gpx.points.push_back(p);
    }
    path += path.empty() ? name : "/" + name;
    if (path == "gpx/trk/trkseg/trkpt/time" || path == "gpx/trk/name") {
      xmlChar* content = xmlNodeGetContent(node);
      if (path == "gpx/trk/name") {
        gpx.names.push_back(XmlText(content));
      } else {
        gpx.points.back().time += XmlText(content);
      }
      xmlFree(content);
    }
    CollectGpx(node->children, path, gpx);
    path.resize(parent);
  }
}

// The GPX document read by libxml2, which must find it well-formed XML 1.0
// (tags balanced, one root, attributes quoted and not repeated, entities
// known, valid UTF-8, no character that XML forbids, such as the controls)
// with its namespaces declared.
Gpx ReadGpx(const std::string& doc) {
  constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  CHECK(doc.starts_with(kDeclaration), "GPX: no XML declaration");
  std::string error;
  xmlSetStructuredErrorFunc(&error, KeepXmlError);
  xmlDoc* tree =
      xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (tree == nullptr || !error.empty()) {
    xmlFreeDoc(tree);
    Fail("GPX: " + (error.empty() ? std::string("not XML") : error));
  }
  Gpx gpx;
  std::string path;
  CollectGpx(xmlDocGetRootElement(tree), path, gpx);
  xmlFreeDoc(tree);
  return gpx;
}

using Json = nlohmann::ordered_json;

// nlohmann's parser builds the tree as json::parse does (ordered_json keeps
// the members in the order written), and keeps besides the text of every
// number as written, in order: the checks compare numbers as text.
class JsonTreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit JsonTreeBuilder(Json& root) : json_sax_dom_parser(root, false) {}
  bool number_integer(Json::number_integer_t value) {
    numbers.push_back(std::to_string(value));
    return json_sax_dom_parser::number_integer(value);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    numbers.push_back(std::to_string(value));
    return json_sax_dom_parser::number_unsigned(value);
  }
  bool number_float(Json::number_float_t value, const std::string& text) {
    numbers.push_back(text);
    return json_sax_dom_parser::number_float(value, text);
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    if (error.empty()) error = e.what();
    return json_sax_dom_parser::parse_error(at, token, e);
  }
  std::vector<std::string> numbers;
  std::string error;
};

// A GeoJSON document and the text of each of its numbers.
class GeoJson {
 public:
  // Parses the document, which must be valid JSON (RFC 8259) in valid UTF-8,
  // with no raw control byte inside a string.
  explicit GeoJson(const std::string& doc) {
    JsonTreeBuilder builder(root);
    const bool parsed = Json::sax_parse(doc, &builder);
    CHECK(parsed && builder.error.empty() && !root.is_discarded(), "GeoJSON: " + builder.error);
    // The numbers of the tree in the order written are the numbers parsed.
    std::size_t next = 0;
    Number(root, builder.numbers, next);
    CHECK(next == builder.numbers.size(), "GeoJSON: an object has a member twice");
  }
  // The text of a number of the tree, as written.
  const std::string& Text(const Json& number) const { return texts_.at(&number); }

  Json root;

 private:
  void Number(const Json& value, const std::vector<std::string>& numbers, std::size_t& next) {
    if (value.is_number()) {
      CHECK(next < numbers.size(), "GeoJSON: an object has a member twice");
      texts_[&value] = numbers[next++];
    }
    if (value.is_structured())
      for (const Json& item : value) Number(item, numbers, next);
  }

  std::map<const Json*, std::string> texts_;
};

// RFC 4180 rows; aborts on a stray quote or a row not ended by CR LF.
std::vector<std::vector<std::string>> ParseCsv(std::string_view doc) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < doc.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string field;
      if (at < doc.size() && doc[at] == '"') {
        for (++at;; ++at) {
          CHECK(at < doc.size(), "CSV: an unfinished quoted field");
          if (doc[at] == '"') {
            if (at + 1 < doc.size() && doc[at + 1] == '"') {
              field += '"';
              ++at;
            } else {
              ++at;
              break;
            }
          } else {
            field += doc[at];
          }
        }
      } else {
        while (at < doc.size() && doc[at] != ',' && doc[at] != '\r' && doc[at] != '\n') {
          CHECK(doc[at] != '"', "CSV: a quote inside an unquoted field");
          field += doc[at++];
        }
      }
      row.push_back(std::move(field));
      CHECK(at < doc.size(), "CSV: the last row has no CR LF");
      if (doc[at] == ',') {
        ++at;
        continue;
      }
      CHECK(doc.substr(at, 2) == "\r\n", "CSV: a field not followed by ',' or CR LF");
      at += 2;
      break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

class Warnings : public fileout2gpx::Diagnostics {
 public:
  void Warn(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

// Hands every point to the writers of the three formats, so that one
// conversion (one reader, one decoder) makes all three documents.
class TeeWriter : public fileout2gpx::TrackWriter {
 public:
  TeeWriter() {
    for (std::size_t i = 0; i < kFormats.size(); ++i)
      writers_[i] = fileout2gpx::MakeTrackWriter(kFormats[i], sinks[i], "fileout2gpx fuzz");
  }
  void Begin(std::string_view trackName) override {
    for (auto& w : writers_) w->Begin(trackName);
  }
  void AddPoint(const fileout2gpx::Fix& fix, const fileout2gpx::Record& record) override {
    for (auto& w : writers_) w->AddPoint(fix, record);
  }
  bool End(std::string& error) override {
    for (auto& w : writers_)
      if (!w->End(error)) return false;
    return true;
  }

  static constexpr std::array<fileout2gpx::Format, 3> kFormats = {
      fileout2gpx::Format::kGpx, fileout2gpx::Format::kCsv, fileout2gpx::Format::kGeoJson};
  std::array<fileout2gpx::StringSink, 3> sinks;

 private:
  std::array<std::unique_ptr<fileout2gpx::TrackWriter>, 3> writers_;
};

// Converts the log, fed in the plan's chunks, into the three formats at once;
// the documents are in writer.sinks.
std::vector<std::string> Convert(std::string_view log, std::string_view name, const Plan& plan,
                                 TeeWriter& writer, std::uint64_t& written) {
  Warnings warnings;
  fileout2gpx::Converter converter(writer, warnings);
  writer.Begin(name);
  converter.BeginInput("log");
  plan.Run(log, [&](const char* data, std::size_t size) { converter.Feed(data, size); });
  converter.EndInput();
  std::string error;
  CHECK(writer.End(error), "a writer failed: " + error);
  written = converter.written();
  return std::move(warnings.lines);
}

// The byte offsets the warnings name, checked to lie inside the log and never go back.
std::vector<std::uint64_t> CheckWarnings(const std::vector<std::string>& lines, std::size_t size) {
  std::vector<std::uint64_t> offsets;
  std::uint64_t last = 0;
  for (const std::string& line : lines) {
    constexpr std::string_view kHead = "log: byte ";
    CHECK(line.starts_with(kHead), "a warning without its byte offset: " + line);
    std::size_t end = kHead.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    CHECK(end > kHead.size() && line.compare(end, 2, ": ") == 0, "a malformed warning: " + line);
    const std::uint64_t offset = std::strtoull(line.c_str() + kHead.size(), nullptr, 10);
    CHECK(offset < size, "a warning past the input: " + line);
    CHECK(offset >= last, "a warning going back: " + line);
    last = offset;
    offsets.push_back(offset);
    CheckUtf8(line, "warning");
  }
  return offsets;
}

struct Accepted {
  const Event* record;
  fileout2gpx::Fix fix;
};

std::string GpxLongitude(std::int64_t units) {
  return fileout2gpx::FormatDegrees(units == 180 * fileout2gpx::kDegreeUnit ? -units : units);
}

void CheckGpx(const std::string& doc, const std::vector<Accepted>& fixes, std::string_view name) {
  const Gpx xml = ReadGpx(doc);
  CHECK(xml.points.size() == fixes.size(), "GPX: " + std::to_string(xml.points.size()) +
                                               " points for " + std::to_string(fixes.size()) +
                                               " fixes");
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    const Point& p = xml.points[i];
    const fileout2gpx::Fix& fix = fixes[i].fix;
    CHECK(p.lat == fileout2gpx::FormatDegrees(fix.latitude) &&
              p.lon == GpxLongitude(fix.longitude) && p.time == fix.time,
          "GPX: point " + std::to_string(i) + " is " + p.lat + " " + p.lon + " " + p.time);
  }
  if (name.empty()) {
    CHECK(xml.names.empty(), "GPX: a name for an unnamed track");
  } else {
    CHECK(xml.names.size() == 1 && xml.names[0] == AsXmlText(name),
          "GPX: the track name does not read back");
  }
}

void CheckGeoJson(const std::string& doc, const std::vector<Accepted>& fixes) {
  const GeoJson json(doc);
  const Json& root = json.root;
  CHECK(root.is_object() && root.value("type", Json()) == "FeatureCollection" &&
            root.contains("features") && root["features"].is_array(),
        "GeoJSON: not a FeatureCollection");
  const Json& features = root["features"];
  const std::size_t expected = fixes.size() + (fixes.size() >= 2 ? 1 : 0);
  CHECK(features.size() == expected, "GeoJSON: " + std::to_string(features.size()) +
                                         " features for " + std::to_string(fixes.size()) +
                                         " fixes");
  // A member of an object, or null.
  const auto member = [](const Json& object, const char* name) -> const Json& {
    static const Json kMissing;
    return object.is_object() && object.contains(name) ? object[name] : kMissing;
  };
  const auto coordinates = [&](const Json& position) {
    CHECK(position.is_array() && position.size() == 2 && position[0].is_number() &&
              position[1].is_number(),
          "GeoJSON: a position is not two numbers");
    return json.Text(position[0]) + " " + json.Text(position[1]);
  };
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    const fileout2gpx::Fix& fix = fixes[i].fix;
    const std::string where = "GeoJSON: point " + std::to_string(i);
    const Json& geometry = member(features[i], "geometry");
    const Json& properties = member(features[i], "properties");
    CHECK(properties.is_object() && !member(geometry, "coordinates").is_null(),
          where + " lacks its geometry or properties");
    CHECK(coordinates(member(geometry, "coordinates")) ==
              fileout2gpx::FormatDegrees(fix.longitude) + " " +
                  fileout2gpx::FormatDegrees(fix.latitude),
          where + " has other coordinates");
    const Json& time = member(properties, "time");
    CHECK(time.is_string() && time.get_ref<const std::string&>() == fix.time,
          where + " has another time");
    const Json& fields = member(properties, "fields");
    const std::vector<std::string>& logged = fixes[i].record->fields;
    CHECK(fields.is_array() && fields.size() == logged.size(), where + ": fields missing");
    for (std::size_t k = 0; k < logged.size(); ++k)
      CHECK(
          fields[k].is_string() && fields[k].get_ref<const std::string&>() == AsUnicode(logged[k]),
          where + ": field " + std::to_string(k) + " does not read back");
  }
  if (fixes.size() >= 2) {
    const Json& positions = member(member(features.back(), "geometry"), "coordinates");
    CHECK(!positions.is_null(), "GeoJSON: no track line");
    CHECK(positions.is_array() && positions.size() == fixes.size(),
          "GeoJSON: the line has another point count");
    for (std::size_t i = 0; i < fixes.size(); ++i)
      CHECK(coordinates(positions[i]) == coordinates(features[i]["geometry"]["coordinates"]),
            "GeoJSON: the line's position " + std::to_string(i) + " differs from its point");
  }
}

void CheckCsv(const std::string& doc, const std::vector<Accepted>& fixes) {
  CheckUtf8(doc, "CSV");
  for (char ch : doc)
    CHECK(ch != '\x1b' && ch != '\0' && ch != '\x7f', "CSV: a control byte in the document");
  const std::vector<std::vector<std::string>> rows = ParseCsv(doc);
  CHECK(rows.size() == fixes.size() + 1, "CSV: " + std::to_string(rows.size()) + " rows for " +
                                             std::to_string(fixes.size()) + " fixes");
  for (std::size_t r = 0; r < rows.size(); ++r)
    CHECK(rows[r].size() == kCsvColumns,
          "CSV: row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) + " columns");
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    const std::vector<std::string>& row = rows[i + 1];
    const fileout2gpx::Fix& fix = fixes[i].fix;
    const std::string where = "CSV: row " + std::to_string(i + 1);
    for (std::size_t c = 0; c < 7; ++c)
      for (char ch : row[c])
        CHECK(ch >= 0x20 && ch < 0x7F, where + ": column " + std::to_string(c) + " not printable");
    CHECK(row[0] == fix.time && row[1] == fileout2gpx::FormatDegrees(fix.latitude) &&
              row[2] == fileout2gpx::FormatDegrees(fix.longitude) && row[3] == fix.speedKnots &&
              row[4] == fix.courseDegrees && row[5] == fix.magvarDegrees,
          where + ": computed columns differ from the fix");
    const std::vector<std::string>& logged = fixes[i].record->fields;
    std::string more;
    for (std::size_t k = 12; k < logged.size(); ++k) more += logged[k] + ";";
    more = AsCsvText(more);
    for (std::size_t k = 0; k < 12; ++k)
      CHECK(row[7 + k] == (k < logged.size() ? AsCsvText(logged[k]) : std::string()),
            where + ": field " + std::to_string(k) + " differs from the log");
    CHECK(row[19] == more, where + ": the further fields differ from the log");
  }
}

void CheckFix(const Event& record, const fileout2gpx::Fix& fix) {
  const std::string where = "the fix of " + Describe(record);
  CHECK(fix.latitude >= -90 * fileout2gpx::kDegreeUnit &&
            fix.latitude <= 90 * fileout2gpx::kDegreeUnit,
        where + ": latitude out of range");
  CHECK(fix.longitude >= -180 * fileout2gpx::kDegreeUnit &&
            fix.longitude <= 180 * fileout2gpx::kDegreeUnit,
        where + ": longitude out of range");
  CHECK(WellFormedIsoTime(fix.time), where + ": time '" + fix.time + "' is not ISO 8601");
  const std::string& t = record.fields[1];
  const std::string& d = record.fields[9];
  const std::string expected = fix.time.substr(0, 2) + d.substr(4, 2) + "-" + d.substr(2, 2) + "-" +
                               d.substr(0, 2) + "T" + t.substr(0, 2) + ":" + t.substr(2, 2) + ":" +
                               t.substr(4, 2);
  CHECK(fix.time.starts_with(expected), where + ": time '" + fix.time + "' is not the fields'");
  // The coordinates are the fields read back: [d]ddmm[.m...] with minutes
  // below 60, and a hemisphere letter.
  const auto angle = [&](std::size_t at, std::int64_t units, char positive, char negative) {
    const std::string& s = record.fields[at];
    const std::size_t dot = std::min(s.find('.'), s.size());
    CHECK(dot >= 3 && Digits(s.substr(0, dot)) &&
              std::all_of(s.begin() + static_cast<std::ptrdiff_t>(std::min(dot + 1, s.size())),
                          s.end(), [](char c) { return c >= '0' && c <= '9'; }),
          where + ": coordinate '" + s + "' is not [d]ddmm.m");
    const double minutes = PlainValue(s.substr(dot - 2));
    CHECK(minutes < 60, where + ": coordinate '" + s + "' has 60 minutes or more");
    const std::string& hemisphere = record.fields[at + 1];
    CHECK(hemisphere.size() == 1 && (hemisphere[0] == positive || hemisphere[0] == negative),
          where + ": hemisphere '" + hemisphere + "'");
    const double degrees =
        (Number(s.substr(0, dot - 2)) + minutes / 60) * (hemisphere[0] == negative ? -1 : 1);
    CHECK(std::fabs(static_cast<double>(units) / fileout2gpx::kDegreeUnit - degrees) < 1e-7,
          where + ": coordinate '" + s + "' decoded as another angle");
  };
  angle(3, fix.latitude, 'N', 'S');
  angle(5, fix.longitude, 'E', 'W');
  for (const std::string* value : {&fix.speedKnots, &fix.courseDegrees, &fix.magvarDegrees})
    CHECK(value->empty() || PlainDecimal(*value), where + ": a number not in plain form");
  CHECK(fix.courseDegrees.empty() || DecimalBelow(fix.courseDegrees, 360, false),
        where + ": course " + fix.courseDegrees);
  CHECK(fix.magvarDegrees.empty() || DecimalBelow(fix.magvarDegrees, 180, true),
        where + ": variation " + fix.magvarDegrees);
}

}  // namespace

// The GeoJSON writer spools the track line through std::tmpfile(). A file on
// disk for every input would cost more than everything else the target does,
// so here tmpfile() is a stream in memory. An input of -max_len bytes (2048)
// makes a line of a few kilobytes; should one ever outgrow the room, the
// writes fail and the writer's End() says so, which the target reports.
extern "C" std::FILE* tmpfile() {
  constexpr std::size_t kSpoolBytes = 1 << 14;
  return fmemopen(nullptr, kSpoolBytes, "w+");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Plan plan(data[0]);
  const std::string_view log(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The reader: fed the log whole, then, after Finish, the same log again in
  // the plan's chunks. (The converter's CSV and GeoJSON runs below feed a new
  // reader in chunks.)
  EventLog sink;
  fileout2gpx::RecordReader reader(sink);
  reader.Feed(log.data(), log.size());
  CHECK(reader.position() == log.size(), "position() is not the bytes fed");
  reader.Finish();
  EventLog whole = std::move(sink);
  sink.events.clear();
  plan.Run(log, [&](const char* p, std::size_t n) { reader.Feed(p, n); });
  reader.Finish();
  CompareEvents(whole.events, sink.events, "fed again after Finish, in chunks");

  CheckPieces(log, whole.events);
  if (const std::optional<std::vector<Event>> reference = ReferenceCut(log))
    CompareEvents(*reference, whole.events, "against the reference cutter");

  // Decoding, with the strict grammar's verdict, and where the converter must
  // warn: at each run-away, at the garbage, at each record it skips, cuts off
  // or leaves values out of.
  std::vector<Accepted> fixes;
  std::vector<std::uint64_t> warnAt;
  std::string reason;
  for (const Event& e : whole.events) {
    if (e.kind != 'r') {
      warnAt.push_back(e.offset);
      continue;
    }
    std::vector<std::string_view> views(e.fields.begin(), e.fields.end());
    fileout2gpx::Record record;
    record.offset = e.offset;
    record.text = e.text;
    record.fields = views;
    record.cutOff = e.cutOff;
    Accepted accepted{&e, {}};
    const bool ok = fileout2gpx::DecodeFix(record, accepted.fix, reason);
    const std::optional<std::pair<double, double>> strict = WellFormed(e);
    if (strict) {
      CHECK(ok, Describe(e) + " is well formed but was skipped: " + reason);
      const double lat = static_cast<double>(accepted.fix.latitude) / fileout2gpx::kDegreeUnit;
      const double lon = static_cast<double>(accepted.fix.longitude) / fileout2gpx::kDegreeUnit;
      CHECK(std::fabs(lat - strict->first) < 1e-8 && std::fabs(lon - strict->second) < 1e-8,
            Describe(e) + ": decoded at another place");
    }
    if (e.fields.size() < fileout2gpx::kMinimumFields || e.fields[2] != "A")
      CHECK(!ok, Describe(e) + " was accepted without status A and 10 fields");
    if (!ok) {
      warnAt.push_back(e.offset);
      continue;
    }
    if (e.cutOff) warnAt.push_back(e.offset);
    if (!accepted.fix.notes.empty()) warnAt.push_back(e.offset);
    CheckFix(e, accepted.fix);
    fixes.push_back(std::move(accepted));
  }

  // The three formats, from the converter as the program runs it, fed in chunks.
  const std::string_view name = log.substr(0, std::min(kTrackNameBytes, log.find(';')));
  TeeWriter writer;
  std::uint64_t written = 0;
  const std::vector<std::string> warnings = Convert(log, name, plan, writer, written);
  CHECK(written == fixes.size(), "the converter wrote another number of fixes than decoded");
  CHECK(CheckWarnings(warnings, log.size()) == warnAt,
        "the warnings are not one at each run-away, garbage and record skipped, cut off or"
        " with values left out");
  const std::string& gpx = writer.sinks[0].text;
  const std::string& csv = writer.sinks[1].text;
  const std::string& json = writer.sinks[2].text;
  CheckGpx(gpx, fixes, name);
  CheckGeoJson(json, fixes);
  CheckCsv(csv, fixes);
  return 0;
}
