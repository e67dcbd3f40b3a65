// The pacing arithmetic on a made-up clock; the program's real pace is
// measured in program_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "nmeasim/pacer.h"

namespace {

using nmeasim::kSecond;
using nmeasim::Nanos;
using nmeasim::Pacer;

// Writes total bytes as the loop does, always exactly at the deadline;
// returns the time at which the last chunk went out.
Nanos WriteAll(Pacer& p, std::size_t total, Nanos start, std::size_t* writes = nullptr) {
  p.DataReady(start);
  Nanos when = start;
  std::size_t left = total;
  std::size_t count = 0;
  while (left > 0) {
    when = std::max(when, p.NextWrite());
    const std::size_t n = std::min(left, p.ChunkSize());
    p.Wrote(n, when);
    left -= n;
    ++count;
  }
  if (writes) *writes = count;
  return when;
}

TEST(Pacer, FourThousandEightHundredBaudIsFourHundredEightyCharactersASecond) {
  Pacer p(nmeasim::kLineRate);
  EXPECT_EQ(p.ChunkSize(), 8u) << "about sixty writes a second";
  std::size_t writes = 0;
  const Nanos start = 5 * kSecond;
  const Nanos last = WriteAll(p, 4800, start, &writes);
  EXPECT_EQ(writes, 600u);
  // The last chunk starts when 4792 characters have gone: 9.983 s later.
  EXPECT_NEAR(static_cast<double>(last - start) / kSecond, 4792.0 / 480.0, 1e-6);
  // And the wire is free once it has gone too.
  EXPECT_NEAR(static_cast<double>(p.NextWrite() - start) / kSecond, 10.0, 1e-6);
}

TEST(Pacer, RateMultipliesTheLineRate) {
  for (double rate : {0.5, 2.0, 10.0, 100.0}) {
    SCOPED_TRACE(rate);
    Pacer p(nmeasim::kLineRate * rate);
    WriteAll(p, 4800, 0);
    EXPECT_NEAR(static_cast<double>(p.NextWrite()) / kSecond, 10.0 / rate, 1e-6);
  }
}

TEST(Pacer, AnIdleWireStartsAfreshWhenDataComes) {
  Pacer p(nmeasim::kLineRate);
  WriteAll(p, 240, 0);  // half a second of sending
  // The next burst is ready a second later: it starts then, not earlier.
  p.DataReady(kSecond);
  EXPECT_EQ(p.NextWrite(), kSecond);
}

TEST(Pacer, AHoldUpIsNotMadeGoodByRushing) {
  Pacer p(nmeasim::kLineRate);
  p.DataReady(0);
  p.Wrote(8, 0);
  // The writer could not write for three seconds (the line was full).
  const Nanos late = 3 * kSecond;
  p.Wrote(8, late);
  EXPECT_GE(p.NextWrite(), late + kSecond * 8 / 480 - 1)
      << "after a hold-up the next chunk waits its own time";
}

TEST(Pacer, ASmallLatenessIsMadeGood) {
  Pacer p(nmeasim::kLineRate);
  p.DataReady(0);
  p.Wrote(8, 0);
  const Nanos due = p.NextWrite();
  // Woken 5 ms late: the schedule keeps to the absolute deadlines.
  p.Wrote(8, due + 5'000'000);
  EXPECT_NEAR(static_cast<double>(p.NextWrite()), 2.0 * static_cast<double>(due), 2.0);
}

TEST(Pacer, RateZeroNeverWaits) {
  Pacer p(0);
  p.DataReady(7);
  p.Wrote(4096, 7);
  EXPECT_LE(p.NextWrite(), 7);
  EXPECT_GE(p.ChunkSize(), 1024u);
}

}  // namespace
