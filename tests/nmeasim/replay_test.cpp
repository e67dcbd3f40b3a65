// Captures read back by the simulator: byte for byte, or with CR LF line
// ends, in pieces cut anywhere and pass after pass.
#include <gtest/gtest.h>

#include <string>

#include "nmeasim/replay.h"
#include "support/test_support.h"

namespace {

using nmeasim::CrLfLineEnds;
using nmeasim::Replay;

TEST(CrLfLineEnds, MakesEveryLineEndCrLfWhereverTheTextIsCut) {
  struct Case {
    const char* legend;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"line feeds alone", "$A*00\n$B*00\n", "$A*00\r\n$B*00\r\n"},
      {"CR LF stays", "$A*00\r\n$B*00\r\n", "$A*00\r\n$B*00\r\n"},
      {"CR CR LF is one line end", "$A*00\r\r\n$B*00\r\r\n", "$A*00\r\n$B*00\r\n"},
      {"CR alone", "$A*00\r$B*00\r", "$A*00\r\n$B*00\r\n"},
      {"an empty line stays a line", "$A*00\n\n$B*00\n", "$A*00\r\n\r\n$B*00\r\n"},
      {"mixed, the last line ended too", "x\r\ny\nz\r\r\nw", "x\r\ny\r\nz\r\nw\r\n"},
      {"no line end at all", "$A*00", "$A*00\r\n"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      SCOPED_TRACE(std::string(c.legend) + ", cut at " + std::to_string(cut));
      CrLfLineEnds ends;
      std::string got = ends.Feed(c.in.substr(0, cut));
      got += ends.Feed(c.in.substr(cut));
      got += ends.Finish();
      EXPECT_EQ(got, c.out);
    }
  }
}

std::string AllOf(Replay& replay, std::size_t piece) {
  std::string all;
  for (std::string p = replay.Next(piece); !p.empty(); p = replay.Next(piece)) all += p;
  return all;
}

TEST(Replay, CrLfAppliesToEveryPassAndTheDefaultIsByteForByte) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "capture.nmea";
  // The last line ends in a CR alone, or in nothing: each pass must close it,
  // or its sentence runs into the first of the next pass.
  for (const char* lastLine : {"$C*00\r", "$C*00"}) {
    const std::string last = lastLine;
    const std::string capture = "$A*00\n$B*00\r\r\n" + last;
    testing_support::WriteFile(file, capture);
    for (std::size_t piece : {1, 3, 4096}) {
      SCOPED_TRACE(
          std::string(last.back() == '\r' ? "last line ends in CR" : "last line without end") +
          ", pieces of " + std::to_string(piece));
      Replay asIs(file.string(), 2);
      EXPECT_EQ(AllOf(asIs, piece), capture + capture);
      Replay crlf(file.string(), 2, true);
      EXPECT_EQ(AllOf(crlf, piece), "$A*00\r\n$B*00\r\n$C*00\r\n$A*00\r\n$B*00\r\n$C*00\r\n");
    }
  }
}

}  // namespace
