// How long the room left for the log lasts: the rate of the present stretch
// of records, the nominal rate before there is one, and when the room is
// looked at again.
#include "platform/log_forecast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace {

using platform::LogForecast;
using std::chrono::seconds;
using Clock = LogForecast::Clock;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1000);

Clock::time_point At(long s) {
  return kStart + seconds(s);
}

// Records of `bytes` every second from `from` to `to` (excluded).
void Records(LogForecast& f, long from, long to, std::uint64_t bytes) {
  for (long t = from; t < to; ++t) f.Written(bytes, At(t));
}

TEST(LogForecast, TheRoomLastsAtThePresentRate) {
  struct Case {
    const char* legend;
    void (*history)(LogForecast&);  // records, and the look
    long now;
    std::optional<long> lasts;  // seconds; nothing: no forecast
    bool measured;
  } cases[] = {
      {"never looked: nothing to tell", [](LogForecast& f) { Records(f, 0, 100, 100); }, 100,
       std::nullopt, false},
      {"no record yet: a record of 66 bytes a second",
       [](LogForecast& f) { f.Looked(66 * 3600, At(0)); }, 0, 3600, false},
      {"under a minute of records: still the nominal rate",
       [](LogForecast& f) {
         Records(f, 0, 30, 1000);
         f.Looked(66 * 3600, At(30));
       },
       30, 3600, false},
      {"two minutes at 100 bytes a second",
       [](LogForecast& f) {
         Records(f, 0, 120, 100);
         f.Looked(360000, At(120));
       },
       120, 3600, true},
      {"what was written since the look is used up",
       [](LogForecast& f) {
         f.Looked(372000, At(0));
         Records(f, 0, 120, 100);
       },
       120, 3600, true},
      {"a pause slows the rate",
       [](LogForecast& f) {
         Records(f, 0, 120, 100);
         f.Looked(360000, At(120));
       },
       240, 7200, true},
      {"only the last two spans count: 100 B/s, then 200 B/s",
       [](LogForecast& f) {
         Records(f, 0, 900, 100);
         Records(f, 900, 1800, 200);
         f.Looked(175 * 1000, At(1800));
       },
       // Spans from 600 s: 300 s at 100 and 900 s at 200 over 1200 s.
       1800, 1000, true},
      {"more written than there was room: none left",
       [](LogForecast& f) {
         f.Looked(500, At(0));
         Records(f, 0, 120, 100);
       },
       120, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    LogForecast f;
    c.history(f);
    const std::optional<platform::RoomLeft> left = f.Lasts(At(c.now));
    ASSERT_EQ(left.has_value(), c.lasts.has_value());
    if (!left) continue;
    EXPECT_EQ(left->lasts.count(), *c.lasts);
    EXPECT_EQ(left->measured, c.measured);
  }
}

TEST(LogForecast, TheRoomIsLookedAtOnceAMinuteOrOnceHalfOfItIsUsed) {
  LogForecast f;
  EXPECT_TRUE(f.LookDue(At(0))) << "never looked";
  f.Looked(10000, At(0));
  EXPECT_FALSE(f.LookDue(At(0)));
  EXPECT_FALSE(f.LookDue(At(59)));
  EXPECT_TRUE(f.LookDue(At(60)));
  f.Written(4999, At(10));
  EXPECT_FALSE(f.LookDue(At(10)));
  f.Written(1, At(11));
  EXPECT_TRUE(f.LookDue(At(11))) << "half the room found is used";
  f.Looked(10000, At(11));
  EXPECT_FALSE(f.LookDue(At(12)));
}

}  // namespace
