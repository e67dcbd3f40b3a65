/*
 * Checks how a sentence body is split at its commas into a table of 51 slots that is reused
 * between sentences. An empty field followed by a comma is stored as NULL, while the last field is
 * stored as it is, even when empty. The returned count tells which slots belong to the latest
 * body; those past it keep older values.
 */
#include "rmc/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Slots(const rmc::FieldTable& t, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(t[static_cast<std::size_t>(i)]);
  return out;
}

TEST(SplitFields, Table) {
  struct Case {
    const char* legend;
    std::string body;
    std::vector<std::string> fields;
  } cases[] = {
      {"twelve fields",
       "GPRMC,t,A,la,N,lo,E,s,c,d,m,W",
       {"GPRMC", "t", "A", "la", "N", "lo", "E", "s", "c", "d", "m", "W"}},
      {"eleven commas: empty inner fields are NULL, the empty last stays empty",
       "GPRMC,,V,,,,,,,,,",
       {"GPRMC", "NULL", "V", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", ""}},
      {"trailing comma", "GPRMC,1,", {"GPRMC", "1", ""}},
      {"no comma", "GPRMC", {"GPRMC"}},
      {"empty body", "", {""}},
      {"empty first field", ",x", {"NULL", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rmc::FieldTable t;
    const int count = t.SplitFields(c.body);
    EXPECT_EQ(count, static_cast<int>(c.fields.size()));
    EXPECT_EQ(Slots(t, count), c.fields);
  }
}

TEST(SplitFields, SlotsPastTheCountKeepEarlierValues) {
  rmc::FieldTable t;
  t.SplitFields("GPRMC,1,A,2,N,3,E,4,5,6,7,W");
  // Ten fields fill slots 0 to 9, so slots 10 and 11 still hold "7" and "W" from the first body.
  EXPECT_EQ(t.SplitFields("GPRMC,a,V,b,S,c,W,d,e,f"), 10);
  EXPECT_EQ(t[9], "f");
  EXPECT_EQ(t[10], "7");
  EXPECT_EQ(t[11], "W");
}

TEST(SplitFields, FieldsPastFiftyAreDroppedAndTheCountCapped) {
  rmc::FieldTable t;
  // 61 fields: "GPRMC" and 60 more after 60 commas, numbered 1 to 60.
  std::string body = "GPRMC";
  // Field i holds the text of its own number, so slot 50 must read "50" and fields 51 to 60 are
  // dropped.
  for (int i = 1; i <= 60; ++i) body.append(",").append(std::to_string(i));
  EXPECT_EQ(t.SplitFields(body), 51);
  EXPECT_EQ(t[50], "50");

  // With 60 commas, slot 50 is an inner empty field and becomes NULL; it is not treated as the
  // last field just because the table ends there.
  EXPECT_EQ(t.SplitFields("GPRMC" + std::string(60, ',')), 51);
  EXPECT_EQ(t[1], "NULL");
  EXPECT_EQ(t[50], "NULL");
  // Exactly 51 fields: the last one is stored as it is.
  EXPECT_EQ(t.SplitFields("GPRMC" + std::string(50, ',') + "end"), 51);
  EXPECT_EQ(t[50], "end");
}

}  // namespace
