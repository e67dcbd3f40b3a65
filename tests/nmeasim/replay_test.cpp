// Captures read back by the simulator: byte for byte, or with CR LF line
// ends, in pieces cut anywhere and pass after pass.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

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

// Waits until the capture's descriptor is readable or hung up, as the loop
// does, and tells the capture so; false when nothing came within 5 s.
bool WaitUntilReadable(Replay& replay) {
  pollfd p{replay.Fd(), POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return false;
  replay.Readable();
  return true;
}

// A named pipe: opened before any writer has come, without waiting; nothing
// to read (not the end) until the writer writes; the end once it has closed.
TEST(Replay, ANamedPipeIsWaitedForNotTakenForEnded) {
  testing_support::TempDir dir;
  const auto fifo = dir.path() / "capture.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "with CR LF line ends" : "byte for byte");
    Replay replay(fifo.string(), 0, crlf);
    EXPECT_TRUE(replay.Waiting()) << "no writer yet";
    EXPECT_EQ(replay.Next(4096), "");
    EXPECT_FALSE(replay.Finished()) << "a pipe without a writer yet has not ended";
    pollfd none{replay.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&none, 1, 0), 0) << "no hang-up is seen before a writer came";

    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << strerror(errno);
    ASSERT_EQ(write(writer, "$A*00\n", 6), 6);
    ASSERT_TRUE(WaitUntilReadable(replay));
    EXPECT_EQ(replay.Next(4096), crlf ? "$A*00\r\n" : "$A*00\n");
    // The writer is silent: nothing now, and no end.
    EXPECT_EQ(replay.Next(4096), "");
    EXPECT_TRUE(replay.Waiting());
    EXPECT_FALSE(replay.Finished());

    ASSERT_EQ(write(writer, "$B*00", 5), 5);
    close(writer);
    std::string rest;
    while (!replay.Finished()) {
      ASSERT_TRUE(!replay.Waiting() || WaitUntilReadable(replay)) << "the hang-up never came";
      rest += replay.Next(4096);
    }
    EXPECT_EQ(rest, crlf ? "$B*00\r\n" : "$B*00") << "a pipe has one pass, even with a loop";
  }
}

}  // namespace
