// Fuzz target: the terminal's key reader on arbitrary bytes.
//
// Input: a plan byte, then the bytes the terminal sends. The plan's low two
// bits pick the character set the reader decodes with; the rest seeds where
// the bytes are cut into reads. The bytes are decoded three ways: in one
// read, in the plan's reads, and a byte a read, each time taking every key
// that is whole after a read and deciding what still waits only at the end
// (as when the escape time runs out after the last read). All three must give
// the same keys, each key a text the PC keyboard has (nothing, one byte, or
// character 0 and a scan code), never more keys than bytes, and the reader
// must hold nothing once the last bytes are decided.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/key_reader.h"

namespace {

using platform::KeyReader;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_keys: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Takes every key that is whole now.
void TakeWhole(KeyReader& reader, std::vector<std::string>& keys) {
  while (std::optional<std::string> key = reader.Next()) keys.push_back(std::move(*key));
}

// Decides what waits, as when the escape time has run out, and takes it all.
void TakeRest(KeyReader& reader, std::vector<std::string>& keys) {
  TakeWhole(reader, keys);
  // Each decision takes at least one byte, so this ends.
  while (reader.Pending()) {
    std::optional<std::string> key = reader.Next(true);
    if (!key) Fail("Pending() but Next(true) decided nothing");
    keys.push_back(std::move(*key));
    TakeWhole(reader, keys);
  }
}

// The keys of `bytes` cut into reads at `cuts` (ascending positions).
std::vector<std::string> Keys(KeyReader::Charset charset, std::string_view bytes,
                              const std::vector<std::size_t>& cuts) {
  KeyReader reader(charset);
  std::vector<std::string> keys;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    reader.Feed(bytes.substr(from, cut - from));
    TakeWhole(reader, keys);
    from = cut;
  }
  reader.Feed(bytes.substr(from));
  TakeRest(reader, keys);
  if (reader.Next() || reader.Next(true) || reader.Pending())
    Fail("the reader still holds input after the last bytes were decided");
  return keys;
}

std::string Shown(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) {
    out += '[';
    for (const char c : key) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      out += hex;
    }
    out += ']';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned plan = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr KeyReader::Charset kCharsets[] = {
      KeyReader::Charset::kUtf8, KeyReader::Charset::kLocaleBytes, KeyReader::Charset::kAscii};
  const KeyReader::Charset charset = kCharsets[(plan & 3) % 3];

  // The plan's reads: a small generator seeded by the plan byte gives the
  // length of each read, 1 to 8 bytes.
  std::vector<std::size_t> planned;
  unsigned state = plan * 2654435761u + 1;
  for (std::size_t at = 0;;) {
    state = state * 1103515245u + 12345u;
    at += 1 + (state >> 16) % 8;
    if (at >= bytes.size()) break;
    planned.push_back(at);
  }
  std::vector<std::size_t> everyByte;
  for (std::size_t at = 1; at < bytes.size(); ++at) everyByte.push_back(at);

  const std::vector<std::string> whole = Keys(charset, bytes, {});
  if (whole.size() > bytes.size()) Fail("more keys than bytes: " + Shown(whole));
  for (const std::string& key : whole) {
    const bool extended = key.size() == 2 && key[0] == '\0' && key[1] != '\0';
    if (key.size() > 1 && !extended) Fail("a key text no PC key gives: " + Shown({key}));
  }
  if (Keys(charset, bytes, planned) != whole)
    Fail("the plan's reads give other keys than one read: " + Shown(whole) + " against " +
         Shown(Keys(charset, bytes, planned)));
  if (Keys(charset, bytes, everyByte) != whole)
    Fail("a byte a read gives other keys than one read: " + Shown(whole) + " against " +
         Shown(Keys(charset, bytes, everyByte)));
  return 0;
}
