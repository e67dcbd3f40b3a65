// Fuzz target: the field splitter on arbitrary sentence bodies.
//
// Input: one or more bodies separated by line feeds (a line feed ends a
// sentence on the wire, so no body holds one). They are split one after the
// other into the same table, on the heap so that the address sanitizer sees a
// slot past the last one, and compared after each split with a plain
// reference table: slots 0 to count - 1 hold the fields ("NULL" for an empty
// inner field, the last field as it is), the slots above keep what earlier
// bodies left, and the count is the number of fields but at most 51.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rmc/fields.h"

namespace {

constexpr std::size_t kSlots = 51;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_split: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Every field of body, in order, with empty inner fields as "NULL".
std::vector<std::string> ReferenceFields(std::string_view body) {
  std::vector<std::string> fields(1);
  for (char ch : body) {
    if (ch == ',') {
      if (fields.back().empty()) fields.back() = "NULL";
      fields.emplace_back();
    } else {
      fields.back().push_back(ch);
    }
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto table = std::make_unique<rmc::FieldTable>();
  std::array<std::string, kSlots> reference;
  std::size_t at = 0;
  for (int bodyNumber = 1;; ++bodyNumber) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    const std::string_view body = input.substr(at, end - at);

    const std::vector<std::string> fields = ReferenceFields(body);
    const std::size_t expected = std::min(fields.size(), kSlots);
    for (std::size_t i = 0; i < expected; ++i) reference[i] = fields[i];

    const std::int16_t count = table->SplitFields(body);
    if (count < 1 || static_cast<std::size_t>(count) != expected)
      Fail("body " + std::to_string(bodyNumber) + " of " + std::to_string(fields.size()) +
           " fields gave count " + std::to_string(count));
    for (std::size_t i = 0; i < kSlots; ++i)
      if ((*table)[i] != reference[i])
        Fail("body " + std::to_string(bodyNumber) + ", slot " + std::to_string(i) + " is [" +
             (*table)[i] + "], should be [" + reference[i] + "]");

    if (end == input.size()) break;
    at = end + 1;
  }
  return 0;
}
