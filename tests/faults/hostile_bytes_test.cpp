// Whatever arrives on the serial line, the terminal shows code page 437
// glyphs and nothing else: every byte value, terminal control sequences and
// long runs of garbage, alone and inside sentences. After each the terminal
// emulator's screen equals the model's, no title or mode was set, no query
// was answered, and the program still shows and logs a fix.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fault_support.h"

namespace {

using faults::FaultMonitor;
using faults::Millis;
using testing_support::Sentence;

constexpr int kActivityRow = 21, kActivityColumn = 59;

bool WaitForActivity(FaultMonitor& m, unsigned char byte) {
  const char32_t glyph = m.Glyph(byte);
  return m.Terminal().WaitUntil([&] {
    m.Screen().Sync();
    return m.Screen().CodePointAt(kActivityRow, kActivityColumn) == glyph;
  });
}

// Nothing the line carried reached the terminal as a command, and the
// program still does its work: F2, a fix shown and logged, Escape.
void ExpectStillWorks(FaultMonitor& m) {
  auto& t = m.Terminal();
  ASSERT_TRUE(t.Running()) << faults::AfterRestore(t);
  m.Screen().Sync();
  EXPECT_TRUE(m.Screen().Intrusions().empty())
      << "the output set " << m.Screen().Intrusions().front();
  EXPECT_EQ(m.Screen().Answers(), "") << "the output held a query a terminal answers";

  t.SendKeys(e2e::kF2);
  m.Model().PressF2();
  EXPECT_EQ(m.WaitForScreen(), "") << "F2's test line\n" << m.Screen().Dump();

  ASSERT_TRUE(m.Send(faults::FixSentence(4000)));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  EXPECT_TRUE(m.WaitForLog() == m.Model().Log()) << "FILEOUT.TXT differs from the model's records";

  EXPECT_EQ(faults::EndWithEscape(m), "");
}

// In a UTF-8 locale each byte shows as its code page 437 glyph; in the C
// locale as printable ASCII.
class EveryByteTest : public testing::TestWithParam<bool> {};

TEST_P(EveryByteTest, EachByteValueAloneShowsAsItsGlyph) {
  faults::Launch launch;
  launch.asciiLocale = GetParam();
  FaultMonitor m(launch);
  m.StartOnSerial();
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE("byte " + std::to_string(value));
    const auto byte = static_cast<unsigned char>(value);
    // A different byte first, so that each byte's own glyph is seen to arrive.
    const unsigned char other = byte == 'Z' ? 'Y' : 'Z';
    ASSERT_TRUE(m.Send(std::string(1, static_cast<char>(other))));
    ASSERT_TRUE(WaitForActivity(m, other)) << m.Screen().Dump();
    m.Synced();
    ASSERT_TRUE(m.Send(std::string(1, static_cast<char>(byte))));
    ASSERT_TRUE(WaitForActivity(m, byte)) << m.Screen().Dump();
    m.Synced();
    EXPECT_EQ(m.WaitForScreen(21, 21), "");
  }
  ASSERT_TRUE(m.Sync());
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  ExpectStillWorks(m);
}

INSTANTIATE_TEST_SUITE_P(Locales, EveryByteTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AsciiLocale" : "Utf8Locale");
                         });

TEST(HostileBytesTest, EveryByteValueInsideASentenceIsShownAsItsGlyphAndLoggedRaw) {
  FaultMonitor m;
  m.StartOnSerial();
  int sent = 0, wrong = 0;
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    // These three frame the sentence and its fields.
    if (c == '$' || c == '\n' || c == ',') continue;
    SCOPED_TRACE("byte " + std::to_string(value));
    const std::string sentence = Sentence("GPRMC,123519,A,48" + std::string(1, c) +
                                          "07.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    ASSERT_TRUE(m.Send(sentence));
    ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
    const std::string diff = m.WaitForScreen(9, 22);
    EXPECT_EQ(diff, "");
    // A few wrong screens show the fault; the rest would only take time.
    if (!diff.empty() && ++wrong == 3) FAIL() << "stopped after three byte values";
    ++sent;
  }
  EXPECT_EQ(m.Model().Logged(), sent);
  const std::string log = m.WaitForLog();
  EXPECT_TRUE(log == m.Model().Log()) << "FILEOUT.TXT differs from the model's records";
  EXPECT_NE(log.find(";48\x1b"
                     "07.038;"),
            std::string::npos)
      << "the raw Escape byte";
  EXPECT_NE(log.find(std::string(";48\0"
                                 "07.038;",
                                 11)),
            std::string::npos)
      << "the raw NUL";
  ExpectStillWorks(m);
}

struct Sequence {
  const char* name;
  const char* bytes;
};

void PrintTo(const Sequence& s, std::ostream* os) {
  *os << s.name;
}

const Sequence kSequences[] = {
    {"ClearScreen", "\x1b[2J"},
    {"CursorHome", "\x1b[H"},
    {"CursorMove", "\x1b[5;10H"},
    {"EraseLine", "\x1b[2K"},
    {"ScrollRegion", "\x1b[3;5r\x1b[S"},
    {"AlternateScreenOn", "\x1b[?1049h"},
    {"AlternateScreenOff", "\x1b[?1049l"},
    {"TitleEndedByBel", "\x1b]0;pwned\x07"},
    {"TitleEndedBySt", "\x1b]2;pwned\x1b\\"},
    {"IconName", "\x1b]1;pwned\x07"},
    {"BracketedPaste", "\x1b[200~paste\x1b[201~"},
    {"BracketedPasteMode", "\x1b[?2004h"},
    {"CursorPositionQuery", "\x1b[6n"},
    {"DeviceAttributesQuery", "\x1b[c"},
    {"SecondaryAttributesQuery", "\x1b[>c"},
    {"CapabilityQuery", "\x1bP+q6e616d65\x1b\\"},
    {"EightBitCsiClear",
     "\x9b"
     "2J"},
    {"EightBitCsiQuery",
     "\x9b"
     "6n"},
    {"EightBitOscTitle",
     "\x9d"
     "0;pwned\x9c"},
    {"Utf8EncodedCsiQuery",
     "\xc2\x9b"
     "6n"},
    {"MouseReporting", "\x1b[?1000h"},
    {"ReverseVideo", "\x1b[?5h"},
    {"HideCursor", "\x1b[?25l"},
    {"FullReset",
     "\x1b"
     "c"},
    {"LineDrawingCharset", "\x1b(0qqq\x0e"},
    {"BellAndBackspaces", "\x07\x08\x08\x08\x7f"},
};

class ControlSequenceTest : public testing::TestWithParam<Sequence> {};

TEST_P(ControlSequenceTest, AloneAndInsideASentenceItIsOnlyShown) {
  const std::string seq = GetParam().bytes;
  FaultMonitor m;
  m.StartOnSerial();

  // Alone, between sentences.
  ASSERT_TRUE(m.Send(seq));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();

  // Inside a fix: in the sentence type (shown at row 11) and the latitude
  // (row 12), logged as received.
  const std::string sentence = Sentence("GPRMC" + seq + ",123519,A,48" + seq +
                                        "07.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
  ASSERT_TRUE(m.Send(sentence));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  EXPECT_EQ(m.Model().Logged(), 1);
  EXPECT_TRUE(m.WaitForLog() == m.Model().Log()) << "FILEOUT.TXT differs from the model's records";
  EXPECT_NE(m.LogFile().find(";48" + seq + "07.038;"), std::string::npos);

  ExpectStillWorks(m);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ControlSequenceTest, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) {
                           return std::string(info.param.name);
                         });

TEST(AsciiLocaleTest, ControlSequencesAloneAndInsideASentenceShowAsAscii) {
  faults::Launch launch;
  launch.asciiLocale = true;
  FaultMonitor m(launch);
  m.StartOnSerial();
  std::string all;
  for (const Sequence& seq : kSequences)
    if (std::string_view(seq.bytes).find('$') == std::string_view::npos) all += seq.bytes;
  ASSERT_TRUE(m.Send(all));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  ASSERT_TRUE(m.Send(Sentence("GPRMC,123519,A,48" + all.substr(0, 40) +
                              "07.038,N,01131.000,E,022.4,084.4,230394,003.1,W")));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "") << m.Screen().Dump();
  EXPECT_EQ(m.Model().Logged(), 1);
  ExpectStillWorks(m);
}

struct Garbage {
  const char* name;
  std::string (*make)();
};

void PrintTo(const Garbage& g, std::ostream* os) {
  *os << g.name;
}

std::string RandomBytes() {
  std::mt19937 random(1987);
  std::string s(1u << 20, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xFF);
  return s;
}

// Escape sequences cut and mixed at random.
std::string EscapeStorm() {
  std::mt19937 random(4800);
  const std::string alphabet = "\x1b\x1b\x1b[[]]?;;0123456789Hhlmn~JKc\x07\\P$q\x9b\x9d";
  std::string s(256u << 10, '\0');
  for (char& c : s) c = alphabet[random() % alphabet.size()];
  return s;
}

// Sentences that never end: each is dropped after 220 characters.
std::string Overlong() {
  std::string s;
  while (s.size() < (256u << 10)) s += "$GPRMC," + std::string(300, 'A');
  return s;
}

const Garbage kGarbage[] = {
    {"RandomMegabyte", RandomBytes},
    {"EscapeStorm", EscapeStorm},
    {"OverlongSentences", Overlong},
};

class GarbageTest : public testing::TestWithParam<Garbage> {};

TEST_P(GarbageTest, ALongRunOfGarbageThenAFix) {
  const std::string garbage = GetParam().make();
  FaultMonitor m;
  m.StartOnSerial();
  const Millis timeout = e2e::DefaultTimeout() + Millis(garbage.size() / 20);
  ASSERT_TRUE(m.Send(garbage, timeout));
  // The fix's time (01:06:40) appears on row 10 only once the program has
  // gone through everything before it.
  ASSERT_TRUE(m.Send("\r\n" + faults::FixSentence(4000), timeout));
  ASSERT_EQ(m.WaitForScreen(1, 25, timeout), "") << m.Screen().Dump();
  m.Synced();
  EXPECT_GE(m.Model().Logged(), 1);
  EXPECT_TRUE(m.WaitForLog() == m.Model().Log()) << "FILEOUT.TXT differs from the model's records";
  ExpectStillWorks(m);
}

INSTANTIATE_TEST_SUITE_P(Runs, GarbageTest, testing::ValuesIn(kGarbage),
                         [](const testing::TestParamInfo<Garbage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The checks above can fail: a program that does write a title, a mode and a
// query is caught by the mirror.
TEST(MirrorTest, SeesTitlesModesAndQueriesInTheOutput) {
  testing_support::TempDir dir;
  e2e::TerminalSession::Options o;
  o.argv = {"/bin/sh", "-c",
            "printf '\\033]0;pwned\\007\\033[?1000h\\033[6nx'; read answer; printf 'done'"};
  o.workDir = dir.path();
  e2e::TerminalSession t(o);
  faults::Mirror mirror(t, o.rows, o.columns);
  ASSERT_TRUE(t.WaitUntil([&] {
    mirror.Sync();
    return mirror.Text(1, 1, 1) == "x";
  }));
  EXPECT_EQ(mirror.Intrusions(),
            (std::vector<std::string>{"icon name pwned", "title pwned", "mouse mode 1"}));
  EXPECT_EQ(mirror.Answers(), "\x1b[1;1R");
  t.SendKeys("\r");
  ASSERT_TRUE(t.WaitForExit().has_value());
}

}  // namespace
