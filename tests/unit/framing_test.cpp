// Framing and verification of received sentences, as a table of byte streams.
#include "nmea/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_platform.h"
#include "support/test_support.h"

namespace {

using testing_support::Sentence;

struct Outcome {
  std::vector<std::string> bodies;  // handed on, in order
  int transferErrors = 0;
};

// The receiver on an in-memory console and port. Its callback copies the buffer each time a
// sentence is handed on, because the buffer is used again for the next one. The receiver is
// declared last, after what it is built from.
struct Rig {
  platform::MemoryConsole console;
  platform::ScriptedSerialPort port;
  std::vector<std::string> bodies;
  nmea::FramingState framing;
  nmea::Receiver receiver{console, port, framing,
                          [this](const nmea::FramingState& f) { bodies.push_back(f.buffer); }};

  Rig() { port.OpenPort("com1:4800,n,8,1,rs,cd0,ds0,cs0"); }
  // One call of the handler must use up all the bytes given, even when they hold several
  // sentences; what is left unfinished stays in framing for the next Feed.
  void Feed(const std::string& bytes) {
    port.Receive(bytes);
    receiver.ReceiveHandler();
  }
};

struct FramingCase {
  const char* legend;
  std::string stream;
  Outcome expected;
};

std::string Collected(std::size_t n) {
  // "$" plus n - 1 more characters: n collected characters in all.
  return "$" + std::string(n - 1, 'x');
}

std::vector<FramingCase> Cases() {
  // Gives "$GPRMC,1,A*", the two checksum digits, CR and LF, so the digits are at offset 11. The
  // checksum is the exclusive or of the body: for AB it is 0x41 ^ 0x42 = 0x03, which is why
  // "$AB*03" passes.
  const std::string good = Sentence("GPRMC,1,A");
  return {
      {"good sentence ended by CR LF", good, {{"GPRMC,1,A"}, 0}},
      {"LF alone loses a checksum character", "$GPRMC,1,A*" + good.substr(11, 2) + "\n", {{}, 1}},
      {"lower-case hex never matches", "$GPGGA,1*4b\r\n", {{}, 1}},
      {"upper-case of the same value matches", "$GPGGA,1*4B\r\n", {{"GPGGA,1"}, 0}},
      {"checksum below 16 with its leading 0", "$AB*03\r\n", {{"AB"}, 0}},
      {"checksum below 16 without the 0", "$AB*3\r\n", {{}, 1}},
      {"wrong checksum", "$GPRMC,1,A*00\r\n", {{}, 1}},
      {"checksum wrong in its first digit only", "$AB*13\r\n", {{}, 1}},
      {"checksum wrong in its second digit only", "$AB*04\r\n", {{}, 1}},
      {"noise before the first $ and between sentences",
       "junk\r\n\n*12\r\n" + good + "more noise\n" + good,
       {{"GPRMC,1,A", "GPRMC,1,A"}, 0}},
      {"$ in mid-sentence restarts collection", "$GPGSV,3,1" + good, {{"GPRMC,1,A"}, 0}},
      {"line feed while idle is ignored", "\n\n\n", {{}, 0}},
      {"* is not checked, only the three characters are dropped", "$ABx03\r\n", {{"AB"}, 0}},
      {"too short to hold a checksum", "$\r\n", {{}, 1}},
      {"four characters are still too short", "$AB\r\n", {{}, 1}},
      {"five characters: an empty body", "$*00\r\n", {{""}, 0}},
      {"bytes after a completed sentence are only echoed",
       good + "GPRMC,1,A*00\r\n",
       {{"GPRMC,1,A"}, 0}},
  };
}

TEST(Framing, StreamsGiveTheirBodiesAndErrors) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    rig.Feed(c.stream);
    EXPECT_EQ(rig.bodies, c.expected.bodies);
    // A sentence that is dropped for its length or never started is no transfer error; the count
    // rises when a line feed ends a started sentence whose checksum does not match or is missing.
    EXPECT_EQ(rig.receiver.transferErrors, static_cast<std::uint64_t>(c.expected.transferErrors));
  }
}

TEST(Framing, StreamCutAnywhereGivesTheSameResult) {
  const std::string stream =
      "noise" + Sentence("GPRMC,1,A") + "$GPGGA*00\r\n" + Sentence("GPGSA,x");
  // Both ends are included, so one of the two feeds is empty at cut 0 and at the full length,
  // which must change nothing. The single error is "$GPGGA*00", whose true checksum is 56.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Rig rig;
    rig.Feed(stream.substr(0, cut));
    rig.Feed(stream.substr(cut));
    EXPECT_EQ(rig.bodies, (std::vector<std::string>{"GPRMC,1,A", "GPGSA,x"}));
    EXPECT_EQ(rig.receiver.transferErrors, 1u);
  }
}

TEST(Framing, TwoHundredTwentyCollectedCharactersIsTheLimit) {
  // 220 collected characters are "$", 215 of body, "*HH" and CR.
  const std::string body(215, 'B');
  const std::string full = Sentence(body);
  // Checks the sum before it is relied on: 1 + 215 + 3 for "*HH" + 2 for CR and LF. The line feed
  // is not collected, which leaves 220.
  ASSERT_EQ(full.size(), 221u);
  {
    SCOPED_TRACE("220 collected, the line feed as the 221st completes it");
    Rig rig;
    rig.Feed(full);
    EXPECT_EQ(rig.bodies, std::vector<std::string>{body});
  }
  {
    SCOPED_TRACE("220 collected stay in buffer");
    Rig rig;
    rig.Feed(Collected(220));
    EXPECT_EQ(rig.receiver.Framing().buffer.size(), 220u);
    EXPECT_EQ(rig.receiver.Framing().started, 1);
  }
  {
    SCOPED_TRACE("a 221st character other than $ or LF drops the sentence");
    Rig rig;
    rig.Feed(Collected(220) + "y");
    // The whole sentence goes, not just the extra character, and started returns to 0, so that the
    // tail fed next cannot complete a sentence out of its remains.
    EXPECT_TRUE(rig.receiver.Framing().buffer.empty());
    EXPECT_EQ(rig.receiver.Framing().started, 0);
    rig.Feed("*00\r\n");  // the rest of it is ignored until the next "$"
    EXPECT_TRUE(rig.bodies.empty());
    EXPECT_EQ(rig.receiver.transferErrors, 0u);
    rig.Feed(Sentence("GPRMC,2"));
    EXPECT_EQ(rig.bodies, std::vector<std::string>{"GPRMC,2"});
  }
}

TEST(Framing, BufferKeepsTheBodyUntilTheNextDollar) {
  Rig rig;
  rig.Feed(Sentence("GPRMC,1,A") + "trailing");
  // On completion the buffer is cut down to the body in place, without "$" and checksum. The bytes
  // that follow are not collected, and the next "$" replaces the body instead of being added to
  // it.
  EXPECT_EQ(rig.receiver.Framing().buffer, "GPRMC,1,A");
  EXPECT_EQ(rig.receiver.Framing().started, 0);
  // The flag is already cleared again when the handler returns.
  EXPECT_EQ(rig.receiver.Framing().complete, 0);
  rig.Feed("$");
  EXPECT_EQ(rig.receiver.Framing().buffer, "$");
}

TEST(Framing, ScreenShowsActivityProgressAndTransferError) {
  Rig rig;
  rig.Feed("$GPGGA*00\r\n");
  const auto& m = rig.console.Model();
  // Offsets into a row count from 0, so 41 is column 42 of the screen.
  EXPECT_EQ(m.Row(22).substr(41, 36), "Receive data at 4800 8N1 in progress");
  EXPECT_EQ(m.Row(21).substr(41, 16), "Port activity-->");
  EXPECT_EQ(m.Glyph(21, 59), '\n');  // the last character, shown as its glyph
  // 35 characters from column 50: clipped after column 80.
  EXPECT_EQ(m.Row(11).substr(49), std::string("-->Errore nel trasferimento seriale").substr(0, 31));
  // The four characters that do not fit must be lost, not wrapped on to the next row.
  EXPECT_EQ(m.Row(12), std::string(80, ' '));
}

}  // namespace
