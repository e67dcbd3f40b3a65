// Fuzz target: what gpsd's stream hands on to the framing.
//
// Input: the first byte is a plan, the rest is what gpsd sends: JSON lines
// and NMEA lines mixed, of any length, a WATCH reply or none. Bits 0-5 of
// the plan, plus 1, say how many bytes arrive together (1 to 64); with bit 6
// set every other arrival is a single byte, so lines are cut at every place.
//
// The reader is judged against a plain reference that splits the whole
// stream into lines at its line feeds and keeps, in order, every line (its
// line feed with it) whose first byte is not '{': what passed must be that,
// byte for byte, whatever the arrivals. The count of JSON lines must be the
// count of lines that start with '{' (the last one too when it has no line
// feed yet), and the reader says gpsd watches exactly when some such line
// starts {"class":"WATCH" followed by ',' or '}'. After every arrival what
// passed so far must be the reference's output for the bytes so far: no
// byte is held back waiting for the rest of its line.
// Crashes and sanitizer reports abort by themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpsd_stream.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_gpsd: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

struct Reference {
  std::string passed;
  std::vector<std::size_t> passedBefore;  // how many of the first n bytes pass, for every n
  std::uint64_t jsonLines = 0;
  bool watching = false;
};

Reference Expected(std::string_view stream) {
  Reference r;
  r.passedBefore.assign(stream.size() + 1, 0);
  std::size_t start = 0;
  while (start < stream.size()) {
    const std::size_t end = stream.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? stream.size() : end + 1;
    const std::string_view line = stream.substr(start, next - start);
    if (line.front() == '{') {
      ++r.jsonLines;
      constexpr std::string_view kWatch = "{\"class\":\"WATCH\"";
      if (line.size() > kWatch.size() && line.substr(0, kWatch.size()) == kWatch &&
          (line[kWatch.size()] == ',' || line[kWatch.size()] == '}'))
        r.watching = true;
    } else {
      r.passed.append(line);
    }
    for (std::size_t i = start; i < next; ++i)
      r.passedBefore[i + 1] = r.passedBefore[i] + (line.front() == '{' ? 0 : 1);
    start = next;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + (data[0] & 0x3F);
  const bool singles = (data[0] & 0x40) != 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Reference expected = Expected(stream);
  platform::GpsdStream reader;
  std::string passed;
  std::vector<char> arrival;
  std::size_t at = 0;
  for (std::size_t n = 0; at < stream.size(); ++n) {
    const std::size_t take = singles && n % 2 == 1 ? 1 : chunk;
    arrival.assign(
        stream.begin() + static_cast<std::ptrdiff_t>(at),
        stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + take)));
    at += arrival.size();
    const std::size_t kept = reader.Take(arrival.data(), arrival.size());
    if (kept > arrival.size()) Fail("kept more bytes than arrived");
    passed.append(arrival.data(), kept);
    if (passed.size() != expected.passedBefore[at] ||
        std::string_view(passed) != std::string_view(expected.passed).substr(0, passed.size()))
      Fail("passed bytes differ after " + std::to_string(at) + " bytes");
  }
  if (passed != expected.passed) Fail("passed bytes differ at the end");
  if (reader.JsonLines() != expected.jsonLines) Fail("JSON line count differs");
  if (reader.Watching() != expected.watching) Fail("WATCH reply seen differently");
  return 0;
}
