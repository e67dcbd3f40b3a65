// The field table: a sentence body cut at its commas.
//
//   GPRMC,,V,,,,,,,,,   ->  GPRMC NULL V NULL NULL NULL NULL NULL NULL NULL NULL ""
//
// An empty field before a comma is stored as "NULL"; the last field is stored
// as it is, empty or not. The table is never cleared: slots past the fields of
// the latest sentence keep what earlier sentences left in them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rmc {

inline constexpr std::string_view kNullField = "NULL";

class FieldTable {
 public:
  static constexpr std::size_t kSlots = 51;

  // Fills slots 0 to count - 1 and returns count (at least 1). Fields past
  // slot 50 are dropped, so the count is at most 51.
  std::int16_t SplitFields(std::string_view body);

  const std::string& operator[](std::size_t index) const { return slots_[index]; }

 private:
  std::array<std::string, kSlots> slots_;
};

}  // namespace rmc
