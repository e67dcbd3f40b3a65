/*
 * Splits a sentence body at its commas into the table's slots; fields past kSlots are dropped and
 * the returned count stops there.
 */
#include "rmc/fields.h"

namespace rmc {

std::int16_t FieldTable::SplitFields(std::string_view body) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = body.find(',', start);
    if (comma == std::string_view::npos) {
      // Only a field before a comma gets kNullField: "A,," gives "A", kNullField, "" and 3.
      if (n < kSlots) slots_[n].assign(body.substr(start));
      break;
    }
    const std::string_view field = body.substr(start, comma - start);
    if (n < kSlots) slots_[n].assign(field.empty() ? kNullField : field);
    start = comma + 1;
    ++n;
  }
  const std::size_t count = n + 1;
  return static_cast<std::int16_t>(count < kSlots ? count : kSlots);
}

}  // namespace rmc
