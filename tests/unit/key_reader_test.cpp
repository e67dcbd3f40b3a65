// The terminal's key bytes as PC keys: every encoding of the built-in table
// and of terminfo, Escape and its timing, sequences dropped whole, and the
// three character sets. Each input is also fed cut in two at every byte and
// one byte at a time, which must give the same keys.
#include "platform/posix/key_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/keyboard.h"
#include "support/test_support.h"

namespace {

using platform::ExtendedKey;
using platform::KeyReader;
using Charset = KeyReader::Charset;
using Keys = std::vector<std::string>;

const std::string kEsc(platform::kKeyEscape);
const std::string kF1(platform::kKeyF1);
const std::string kF2(platform::kKeyF2);
// An empty key is not the same as no key. Next() returns an empty string for input it has dropped
// and nullopt when nothing is ready, so each dropped sequence shows up as one kNone in the
// expected keys.
const std::string kNone;  // input that gives no key
// F1 to F10 follow 58 and F11 and F12 follow 122, as the PC's codes have a gap between them: F(3)
// is ExtendedKey(61), F(10) is 68, F(11) is 133. Valid for 1 to 12 only.
std::string F(int n) {
  return ExtendedKey(n <= 10 ? 58 + n : 122 + n);
}
const std::string kUp = ExtendedKey(72), kDown = ExtendedKey(80), kLeft = ExtendedKey(75),
                  kRight = ExtendedKey(77), kHome = ExtendedKey(71), kEnd = ExtendedKey(79),
                  kPageUp = ExtendedKey(73), kPageDown = ExtendedKey(81), kInsert = ExtendedKey(82),
                  kDelete = ExtendedKey(83);

using Sequences = std::vector<std::pair<std::string, std::string>>;

// The last three fields have defaults, so most cases end after the keys. A case that sets charset
// or added must also write out the fields before it, which is why false stands in many of them.
struct KeyCase {
  const char* legend;
  std::string bytes;
  Keys keys;
  // The last bytes wait for the rest of a sequence until the escape time is
  // over (Pending, then Next(true)).
  bool timeOver = false;
  Charset charset = Charset::kUtf8;
  // Each pair is the byte sequence and the key text it gives; an empty text makes the reader drop
  // the sequence as kNone.
  Sequences added = {};  // from the terminfo entry
};

// The entries go in before any byte is fed, so the whole input is read with the same set of
// sequences.
KeyReader MakeReader(const KeyCase& c) {
  KeyReader reader(c.charset);
  for (const auto& [bytes, text] : c.added) reader.AddSequence(bytes, text);
  return reader;
}

// Feeds the reads in turn, taking every key that is complete after each;
// then checks what waits, and ends the escape time when the case says so.
Keys Read(const KeyCase& c, const std::vector<std::string>& reads) {
  KeyReader reader = MakeReader(c);
  Keys keys;
  for (const std::string& read : reads) {
    // Keys are drained after every read and without the time being over. A reader that took a
    // cut-off ESC for the Escape key, instead of waiting for the next read, would give a wrong key
    // here.
    reader.Feed(read);
    while (std::optional<std::string> key = reader.Next()) keys.push_back(*key);
  }
  // Checked in both directions: a case without timeOver must leave nothing waiting, and a case
  // with it must not have given its last key early. The checks here are EXPECT because ASSERT
  // needs a function that returns void.
  EXPECT_EQ(reader.Pending(), c.timeOver) << "pending after the last read";
  while (std::optional<std::string> key = reader.Next(true)) keys.push_back(*key);
  EXPECT_FALSE(reader.Pending());
  // The loop above ended on nullopt; asking once more shows that the reader stays empty.
  EXPECT_EQ(reader.Next(true), std::nullopt) << "bytes left over";
  return keys;
}

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.legend;
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique. The
// index keeps legends apart that become equal once their signs are replaced: the first built-in
// case is 0_F1_xterm_and_VT100. The cast is needed because isalnum is undefined for negative
// values.
std::string Legend(const testing::TestParamInfo<KeyCase>& info) {
  std::string name;
  for (const char* p = info.param.legend; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return std::to_string(info.index) + "_" + name;
}

// One fixture serves all three tables below, so every case in them runs through the three tests
// that follow.
class KeyReaderTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyReaderTest, GivesTheKeysInOneRead) {
  EXPECT_EQ(Read(GetParam(), {GetParam().bytes}), GetParam().keys);
}

// The cuts run from 1 to size - 1, so neither piece is empty and a one-byte input has nothing to
// check. F1 as ESC O P is read as ESC then O P, and as ESC O then P; both must give one F1 and no
// Escape.
TEST_P(KeyReaderTest, GivesTheSameKeysCutInTwoAtEveryByte) {
  const std::string& bytes = GetParam().bytes;
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    // The checks inside Read report a line of the helper, so the trace is what tells which cut
    // failed.
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    EXPECT_EQ(Read(GetParam(), {bytes.substr(0, cut), bytes.substr(cut)}), GetParam().keys);
  }
}

TEST_P(KeyReaderTest, GivesTheSameKeysFedAByteAtATime) {
  std::vector<std::string> reads;
  // The arguments are a count and a character: one copy of b makes a string of one byte, whatever
  // its value.
  for (char b : GetParam().bytes) reads.emplace_back(1, b);
  EXPECT_EQ(Read(GetParam(), reads), GetParam().keys);
}

// --- The built-in table -------------------------------------------------------

const KeyCase kBuiltInCases[] = {
    {"F1 xterm and VT100", "\x1bOP", {kF1}},
    {"F2 xterm and VT100", "\x1bOQ", {kF2}},
    {"F3 xterm and VT100", "\x1bOR", {F(3)}},
    {"F4 xterm and VT100", "\x1bOS", {F(4)}},
    {"F1 VT220 PuTTY rxvt", "\x1b[11~", {kF1}},
    {"F2 VT220 PuTTY rxvt", "\x1b[12~", {kF2}},
    {"F3 VT220", "\x1b[13~", {F(3)}},
    {"F4 VT220", "\x1b[14~", {F(4)}},
    {"F5 VT220 and xterm", "\x1b[15~", {F(5)}},
    {"F6", "\x1b[17~", {F(6)}},
    {"F7", "\x1b[18~", {F(7)}},
    {"F8", "\x1b[19~", {F(8)}},
    {"F9", "\x1b[20~", {F(9)}},
    {"F10", "\x1b[21~", {F(10)}},
    {"F11", "\x1b[23~", {F(11)}},
    {"F12", "\x1b[24~", {F(12)}},
    {"F1 Linux console", "\x1b[[A", {kF1}},
    {"F2 Linux console", "\x1b[[B", {kF2}},
    {"F3 Linux console", "\x1b[[C", {F(3)}},
    {"F4 Linux console", "\x1b[[D", {F(4)}},
    {"F5 Linux console", "\x1b[[E", {F(5)}},
    {"F1 xterm CSI with parameter", "\x1b[1P", {kF1}},
    {"F2 xterm CSI with parameter", "\x1b[1Q", {kF2}},
    {"F1 CSI without parameter", "\x1b[P", {kF1}},
    {"F2 CSI without parameter", "\x1b[Q", {kF2}},
    {"F4 CSI without parameter", "\x1b[S", {F(4)}},
    {"up", "\x1b[A", {kUp}},
    {"down", "\x1b[B", {kDown}},
    {"right", "\x1b[C", {kRight}},
    {"left", "\x1b[D", {kLeft}},
    {"up in application mode", "\x1bOA", {kUp}},
    {"down in application mode", "\x1bOB", {kDown}},
    {"right in application mode", "\x1bOC", {kRight}},
    {"left in application mode", "\x1bOD", {kLeft}},
    {"Home VT220", "\x1b[1~", {kHome}},
    {"Insert", "\x1b[2~", {kInsert}},
    {"Delete", "\x1b[3~", {kDelete}},
    {"End VT220", "\x1b[4~", {kEnd}},
    {"Page Up", "\x1b[5~", {kPageUp}},
    {"Page Down", "\x1b[6~", {kPageDown}},
    {"Home rxvt", "\x1b[7~", {kHome}},
    {"End rxvt", "\x1b[8~", {kEnd}},
    {"Home xterm", "\x1b[H", {kHome}},
    {"End xterm", "\x1b[F", {kEnd}},
    {"Home xterm application mode", "\x1bOH", {kHome}},
    {"End xterm application mode", "\x1bOF", {kEnd}},
    {"Shift Tab", "\x1b[Z", {ExtendedKey(15)}},
    {"keypad Enter in application mode", "\x1bOM", {"\r"}},
    {"keypad digit in application mode", "\x1bOq", {"1"}},
    {"keypad 0 and 9 in application mode", "\x1bOp\x1bOy", {"0", "9"}},
    {"keypad minus in application mode", "\x1bOm", {"-"}},
    {"keys one after another", "\x1bOP\x1b[12~a\x1b[A\r", {kF1, kF2, "a", kUp, "\r"}},
};
// Every input here is complete, so no case sets timeOver: the key must come from Next() at once,
// without waiting for the escape time.
INSTANTIATE_TEST_SUITE_P(BuiltIn, KeyReaderTest, testing::ValuesIn(kBuiltInCases), Legend);

// --- Ordinary keys, Escape, and what is dropped --------------------------------

const KeyCase kKeyCases[] = {
    {"letters and digits", "aZ5 ~", {"a", "Z", "5", " ", "~"}},
    {"Enter", "\r", {"\r"}},
    {"line feed", "\n", {"\n"}},
    {"the erase key DEL is Backspace", "\x7f", {"\x08"}},
    {"Ctrl-H is Backspace", "\x08", {"\x08"}},
    {"Ctrl-U and Tab as themselves", "\x15\t", {"\x15", "\t"}},
    {"lone Escape waits for the escape time", "\x1b", {kEsc}, true},
    {"Esc Esc is one Escape", "\x1b\x1b", {kEsc}, true},
    {"Esc Esc then a letter",
     "\x1b\x1b"
     "a",
     {kEsc, "a"}},
    {"Alt F1 rxvt and PuTTY", "\x1b\x1b[11~", {kNone}},
    {"Alt F2 rxvt and PuTTY", "\x1b\x1b[12~", {kNone}},
    {"Alt F1 xterm style", "\x1b\x1bOP", {kNone}},
    {"Alt F2 PuTTY SS3", "\x1b\x1bOQ", {kNone}},
    {"Alt F1 Linux console", "\x1b\x1b[[A", {kNone}},
    {"Alt F1 then a letter", "\x1b\x1b[11~a", {kNone, "a"}},
    {"Alt with a modified key dropped whole", "\x1b\x1b[1;5Pa", {kNone, "a"}},
    {"Alt F1 cut off is dropped at the escape time", "\x1b\x1b[1", {kNone}, true},
    {"Esc Esc then F1", "\x1b\x1b\x1bOP", {kEsc, kF1}},
    {"Esc Esc then Enter", "\x1b\x1b\r", {kEsc, "\r"}},
    {"Escape then Enter", "\x1b\r", {kEsc, "\r"}},
    {"Escape then line feed", "\x1b\n", {kEsc, "\n"}},
    {"Escape then Backspace", "\x1b\x7f", {kEsc, "\x08"}},
    {"F1 then a lone Escape", "\x1bOP\x1b", {kF1, kEsc}, true},
    {"Alt with a letter", "\x1bx", {kNone}},
    {"Alt with a letter then a letter", "\x1bxy", {kNone, "y"}},
    {"Alt with a bracket alone is cut off", "\x1b[", {kNone}, true},
    {"Alt with O alone is cut off", "\x1bO", {kNone}, true},
    {"Alt with an accented letter", "\x1b\xc3\xa0z", {kNone, "z"}},
    {"cut-off CSI dropped at the escape time", "\x1b[1;5", {kNone}, true},
    {"cut-off Linux console key dropped", "\x1b[[", {kNone}, true},
    {"Ctrl F1 xterm dropped", "\x1b[1;5Px", {kNone, "x"}},
    {"Shift F2 xterm dropped", "\x1b[1;2Q", {kNone}},
    {"Ctrl F5 dropped", "\x1b[15;5~", {kNone}},
    {"Ctrl up dropped", "\x1b[1;5A", {kNone}},
    {"Shift F1 old xterm SS3 dropped", "\x1bO2P", {kNone}},
    {"F13 and Linux console Shift F1 dropped", "\x1b[25~", {kNone}},
    {"unknown Linux console key dropped whole", "\x1b[[Zq", {kNone, "q"}},
    {"rxvt Shift Insert dropped whole", "\x1b[2$q", {kNone, "q"}},
    {"rxvt Ctrl F1 dropped whole", "\x1b[11^q", {kNone, "q"}},
    {"focus in and out dropped", "\x1b[I\x1b[O", {kNone, kNone}},
    {"SGR mouse report dropped whole",
     "\x1b[<0;12;5M"
     "a",
     {kNone, "a"}},
    {"bracketed paste marks dropped", "\x1b[200~ab\x1b[201~", {kNone, "a", "b", kNone}},
    {"private CSI with intermediates dropped",
     "\x1b[?1;2$y"
     "b",
     {kNone, "b"}},
    {"a CSI of 64 bytes is garbage, dropped that far",
     "\x1b[" + std::string(65, '1') + "a",
     {kNone, "1", "1", "1", "a"}},
    {"X10 mouse click dropped whole", "\x1b[M !!a", {kNone, "a"}},
    {"X10 mouse report far right dropped whole", "\x1b[M#\xff\xc0z", {kNone, "z"}},
    {"X10 mouse report cut by Enter: Enter stays", "\x1b[M \r", {kNone, "\r"}},
    {"X10 mouse report cut off", "\x1b[M !", {kNone}, true},
    {"OSC colour reply ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07u", {kNone, "u"}},
    {"OSC colour reply ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\u", {kNone, "u"}},
    {"DCS reply dropped whole", "\x1bP1$r0m\x1b\\b", {kNone, "b"}},
    {"DCS capability reply dropped whole", "\x1bP1+r636f6c6f7273=323536\x1b\\", {kNone}},
    {"APC reply dropped whole", "\x1b_Gi=1;OK\x1b\\c", {kNone, "c"}},
    {"OSC cut off", "\x1b]11;rgb:00", {kNone}, true},
    {"OSC cut off before its ST", "\x1b]11;rgb:00\x1b", {kNone, kEsc}, true},
    {"OSC cut by Enter: Enter stays", "\x1b]11;rg\r", {kNone, "\r"}},
    {"OSC cut by F1: F1 stays", "\x1b]11\x1bOP", {kNone, kF1}},
    {"Alt P waits as the start of a DCS", "\x1bPab", {kNone}, true},
    {"an OSC of 512 bytes is garbage, dropped that far",
     "\x1b]" + std::string(512, '1') + "a",
     {kNone, "1", "1", "a"}},
    {"CSI cut by Enter: Enter stays", "\x1b[1\r", {kNone, "\r"}},
    {"CSI cut by F1: F1 stays", "\x1b[12\x1bOP", {kNone, kF1}},
    {"SS3 cut by Enter: Enter stays", "\x1bO\r", {kNone, "\r"}},
    {"CSI cut by a character: the character stays", "\x1b[1\xc3\xa0", {kNone, "\x85"}},
    {"a grave in UTF-8 is its code page 437 byte", "\xc3\xa0", {"\x85"}},
    {"sharp s in UTF-8", "\xc3\x9f", {"\xe1"}},
    {"a character code page 437 lacks gives no key",
     "\xe2\x82\xac"
     "a",
     {kNone, "a"}},
    {"a glyph of a control byte gives no key", "\xe2\x98\xba", {kNone}},
    {"a four-byte character",
     "\xf0\x9f\x98\x80"
     "a",
     {kNone, "a"}},
    {"a stray continuation byte",
     "\x80"
     "a",
     {kNone, "a"}},
    {"a lead byte cut by a letter",
     "\xc3"
     "a",
     {kNone, "a"}},
    {"a three-byte character cut by a letter",
     "\xe0\xa4"
     "a",
     {kNone, "a"}},
    {"a three-byte character cut by Escape and F1", "\xe2\x82\x1bOP", {kNone, kF1}},
    {"an overlong slash",
     "\xc0\xaf"
     "a",
     {kNone, kNone, "a"}},
    {"a surrogate", "\xed\xa0\x80", {kNone, kNone, kNone}},
    {"past U+10FFFF", "\xf4\x90\x80\x80", {kNone, kNone, kNone, kNone}},
    {"bytes that never start UTF-8",
     "\xfe\xff"
     "a",
     {kNone, kNone, "a"}},
    {"bytes from 0x80 in the C locale",
     "\xe0\xc3\xa0"
     "a",
     {kNone, kNone, kNone, "a"},
     false,
     Charset::kAscii},
    {"ASCII in the C locale", "a\r\x1bOP", {"a", "\r", kF1}, false, Charset::kAscii},
};
// Some literals are split before an a because a hex escape takes every hex digit that follows. The
// limits count the introducer: ESC [ and 62 of the 65 ones make 64 bytes, leaving three ones; ESC
// ] and 510 of the 512 make 512, leaving two. A broken UTF-8 character gives one kNone if its
// bytes were a valid start, as E0 A4 before a letter, but one for each byte if they never could
// be, as the three of a surrogate.
INSTANTIATE_TEST_SUITE_P(Keys, KeyReaderTest, testing::ValuesIn(kKeyCases), Legend);

// --- Sequences of the terminfo entry --------------------------------------------

const Sequences kTerminfo = {
    {"\x1b[M", kF1},                 // SCO's F1, unknown to the table
    {"\x1b[1;2P", ExtendedKey(84)},  // Shift F1 as kf13, longer than any built-in
    {"\x1bOQ", F(3)},                // a terminal of its own mind: the entry wins
    {"\x1b[11~", kF1},               // the same as the table
    {"\n", kDown},                   // not an escape sequence: ignored
    {"\x1b", kF2},                   // ESC alone: ignored
};

// The longest match wins, and an entry that begins another one has to wait. With ESC [ 9 as F2 and
// ESC [ 9 9 ~ as F3, the bytes ESC [ 9 stay pending until the time is over and then give F2; a
// following a settles it as F2 and leaves the a as a key of its own; a following 9 ~ makes it F3.
// An added entry also replaces the reader's own meaning: ESC [ M is F1 here, where it otherwise
// opens a mouse report that swallows three more bytes.
const KeyCase kTerminfoCases[] = {
    {"a sequence the table lacks",
     "\x1b[M"
     "a",
     {kF1, "a"},
     false,
     Charset::kUtf8,
     kTerminfo},
    {"a sequence longer than the table's",
     "\x1b[1;2P",
     {ExtendedKey(84)},
     false,
     Charset::kUtf8,
     kTerminfo},
    {"the entry wins over the table", "\x1bOQ", {F(3)}, false, Charset::kUtf8, kTerminfo},
    {"the table's other keys stay",
     "\x1bOP\x1b[11~\x1b[12~",
     {kF1, kF1, kF2},
     false,
     Charset::kUtf8,
     kTerminfo},
    {"line feed keeps its meaning", "\n", {"\n"}, false, Charset::kUtf8, kTerminfo},
    {"a lone Escape stays Escape", "\x1b", {kEsc}, true, Charset::kUtf8, kTerminfo},
    {"a cut-off entry dropped", "\x1b[1;2", {kNone}, true, Charset::kUtf8, kTerminfo},
    {"an entry that is the start of another",
     "\x1b[9",
     {kF2},
     true,
     Charset::kUtf8,
     {{"\x1b[9", kF2}, {"\x1b[99~", F(3)}}},
    {"the longer of two entries",
     "\x1b[99~",
     {F(3)},
     false,
     Charset::kUtf8,
     {{"\x1b[9", kF2}, {"\x1b[99~", F(3)}}},
    {"the shorter of two entries then a key",
     "\x1b[9"
     "a",
     {kF2, "a"},
     false,
     Charset::kUtf8,
     {{"\x1b[9", kF2}, {"\x1b[99~", F(3)}}},
    {"an entry with no PC key dropped",
     "\x1b[1;2Pb",
     {kNone, "b"},
     false,
     Charset::kUtf8,
     {{"\x1b[1;2P", ""}}},
};
INSTANTIATE_TEST_SUITE_P(Terminfo, KeyReaderTest, testing::ValuesIn(kTerminfoCases), Legend);

// --- Any bytes ---------------------------------------------------------------

// What a reader gives for the reads, and whether bytes were left pending.
std::pair<Keys, bool> ReadAny(const Sequences& added, const std::vector<std::string>& reads) {
  // Unlike Read, this checks nothing itself: for random bytes no expected keys are known, so the
  // caller compares one run with another.
  KeyReader reader(Charset::kUtf8);
  for (const auto& [bytes, text] : added) reader.AddSequence(bytes, text);
  Keys keys;
  for (const std::string& read : reads) {
    reader.Feed(read);
    while (std::optional<std::string> key = reader.Next()) keys.push_back(*key);
  }
  // Must be asked before the loop below, which ends the wait and empties the reader.
  const bool pending = reader.Pending();
  while (std::optional<std::string> key = reader.Next(true)) keys.push_back(*key);
  return {keys, pending};
}

// There is no table of right answers here. The keys from one single read serve as the reference,
// and the same bytes in random pieces and one by one must match them.
TEST(KeyReaderAnyBytes, HowTheBytesAreCutNeverChangesTheKeys) {
  // Bytes that start, continue, end and break sequences and characters.
  const std::string alphabet = "\x1b\x1b\x1b[[O1159;~$PAMa\r\x7f\xc3\xa0\xe2\x82\x80]]\\\x07_ ";
  // The fixed seed gives the same inputs on every run, so a failure can be repeated. The numbers
  // are cut down with % because the results of the standard distributions may differ between
  // libraries.
  std::mt19937 random(20240601);
  for (int round = 0; round < 1000; ++round) {
    std::string bytes(1 + random() % 12, ' ');
    for (char& b : bytes) b = alphabet[random() % alphabet.size()];
    std::vector<std::string> cuts;
    // Pieces are 1 to 4 bytes long. The last n may reach past the end: substr then returns what is
    // left, and at passes size(), which ends the loop.
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = 1 + random() % 4;
      cuts.push_back(bytes.substr(at, n));
      at += n;
    }
    std::vector<std::string> single;
    for (char b : bytes) single.emplace_back(1, b);
    // Both sets are tried because the added entries change which bytes are worth waiting for, and
    // so where a cut could do harm.
    for (const Sequences& added : {Sequences{}, kTerminfo}) {
      const auto whole = ReadAny(added, {bytes});
      std::string shown;
      // The bytes are shown in hex, as many cannot be printed: ESC becomes 1b. The unsigned type
      // matters, since a negative char would give an index outside the digits.
      for (unsigned char b : bytes)
        shown += "0123456789abcdef"[b >> 4] + std::string(1, "0123456789abcdef"[b & 15]) + " ";
      SCOPED_TRACE(shown);
      // The pair is compared as a whole, so the runs must agree on what was left pending as well
      // as on the keys.
      EXPECT_EQ(ReadAny(added, cuts), whole);
      EXPECT_EQ(ReadAny(added, single), whole);
      // Dropped input is not counted. A real key uses up at least one byte, so more keys than
      // bytes would mean that the reader gave some twice or made them up.
      std::size_t keys = 0;
      for (const std::string& key : whole.first) keys += !key.empty();
      EXPECT_LE(keys, bytes.size());
    }
  }
}

// --- Escape and its time --------------------------------------------------------

TEST(KeyReaderEscape, TheEscapeTimeIsEscdelayInMillisecondsOrTheDefault) {
  struct Case {
    const char* escdelay;  // nullptr: unset
    int ms;
    const char* legend;
  };
  constexpr int kDefault = KeyReader::kDefaultEscapeTimeMs;
  // Only a plain decimal number from 0 to 10000 is taken, and 10000 and 10001 stand on either side
  // of the limit. Anything else falls back to the default as a whole: 50ms does not count as 50.
  // The twenty nines do not fit in 64 bits, so they also test overflow.
  const Case cases[] = {
      {nullptr, kDefault, "unset"},
      {"", kDefault, "empty"},
      {"25", 25, "a number"},
      {"0", 0, "none at all"},
      {"1000", 1000, "curses' own default"},
      {"10000", 10000, "the longest taken"},
      {"10001", kDefault, "longer"},
      {"99999999999999999999", kDefault, "far too long"},
      {"-5", kDefault, "below zero"},
      {"50ms", kDefault, "with a unit"},
      {" 50", kDefault, "with a blank"},
      {"0x10", kDefault, "in hexadecimal"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyReader::EscapeTimeMs(c.escdelay), c.ms) << c.legend;
  // A split key of up to 100 ms stays the key, a lone Escape ends the
  // program within 0.3 s.
  EXPECT_GT(kDefault, 100);
  EXPECT_LT(kDefault, 300);
}

TEST(KeyReaderEscape, WaitsForTheRestOfASequenceOnlyUntilTheTimeIsOver) {
  KeyReader reader(Charset::kUtf8);
  EXPECT_FALSE(reader.Pending());
  EXPECT_EQ(reader.Next(), std::nullopt);
  reader.Feed("\x1b");
  EXPECT_TRUE(reader.Pending());
  // Without the time being over, Next() must leave the ESC where it is; the next line still finds
  // it.
  EXPECT_EQ(reader.Next(), std::nullopt) << "a lone ESC waits";
  EXPECT_EQ(reader.Next(true), kEsc);
  EXPECT_FALSE(reader.Pending());
  // The next key after the time is over starts afresh.
  reader.Feed("\x1bO");
  EXPECT_TRUE(reader.Pending());
  // Pending() tells of an unfinished sequence, not of keys yet to be taken. After the P, F1 is
  // complete and still in the reader, yet nothing is pending.
  reader.Feed("P");
  EXPECT_FALSE(reader.Pending()) << "a whole key is not pending";
  EXPECT_EQ(reader.Next(true), kF1);
  EXPECT_EQ(reader.Next(true), std::nullopt);
}

// C3 is the first half of a two-byte character and no sequence, so a caller has no time to wait
// for. Even Next(true) must keep the byte instead of dropping it, or the A0 that follows would be
// a stray byte and the letter lost.
TEST(KeyReaderEscape, ACharacterCutAcrossReadsWaitsWhateverTheTime) {
  KeyReader reader(Charset::kUtf8);
  reader.Feed("\xc3");
  EXPECT_FALSE(reader.Pending()) << "no escape time for a character";
  EXPECT_EQ(reader.Next(true), std::nullopt);
  reader.Feed("\xa0");
  EXPECT_EQ(reader.Next(), "\x85");
}

// An x and an F1 together are 4 bytes and the reads take 7, so the cuts fall in turn on every
// place in the pair, inside ESC O P too. The 4000 bytes end with a whole key, so plain Next() must
// give them all.
TEST(KeyReaderEscape, ALongRunOfKeysComesOutWhole) {
  KeyReader reader(Charset::kUtf8);
  std::string bytes;
  Keys keys;
  for (int i = 0; i < 2000; ++i) {
    bytes += i % 2 ? "\x1bOP" : "x";
    keys.push_back(i % 2 ? kF1 : "x");
  }
  Keys got;
  for (std::size_t at = 0; at < bytes.size(); at += 7) {
    reader.Feed(std::string_view(bytes).substr(at, 7));
    while (std::optional<std::string> key = reader.Next()) got.push_back(*key);
  }
  EXPECT_EQ(got, keys);
}

// --- A single-byte locale ---------------------------------------------------------

// Sets LC_CTYPE to an Italian locale in `charset`, built with localedef in a
// folder of its own, for the test's life.
class ItalianLocale {
 public:
  // The order counts: the locale is built first, then LOCPATH points the C library to its folder,
  // and only then can setlocale find it. A constructor cannot skip a test, so a failure is left in
  // why_ for the test to look at.
  explicit ItalianLocale(const std::string& charset) {
    const std::string name = "it_IT." + charset;
    // The output path is quoted in case the temporary folder has a blank in its name. The messages
    // of localedef are thrown away, and why_ says what failed instead.
    const std::string command =
        "localedef -i it_IT -f " + charset + " '" + (dir_.path() / name).string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      why_ = "localedef -i it_IT -f " + charset + " failed (the locales package is needed)";
      return;
    }
    setenv("LOCPATH", dir_.path().c_str(), 1);
    if (std::setlocale(LC_CTYPE, name.c_str()) == nullptr) why_ = "setlocale " + name + " failed";
  }
  // This also runs when the constructor gave up early, where both calls change nothing that
  // matters. The locale goes back to C while dir_ still exists, since members are destroyed after
  // this body.
  ~ItalianLocale() {
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
  }
  // A copy would reset the locale of the whole process when it went, while the first object was
  // still in use.
  ItalianLocale(const ItalianLocale&) = delete;
  ItalianLocale& operator=(const ItalianLocale&) = delete;
  // Empty when the locale is in force; a test must check it before it relies on the characters.
  const std::string& why() const { return why_; }

 private:
  testing_support::TempDir dir_;
  std::string why_;
};

// Ends the escape time at once, so the bytes must hold whole sequences: a cut-off one would be
// dropped, not kept for the next call.
Keys ReadAll(KeyReader& reader, std::string_view bytes) {
  reader.Feed(bytes);
  Keys keys;
  while (std::optional<std::string> key = reader.Next(true)) keys.push_back(*key);
  return keys;
}

TEST(KeyReaderLocale, Latin1BytesAreTheirCharacters) {
  ItalianLocale locale("ISO-8859-1");
  if (!locale.why().empty()) GTEST_SKIP() << locale.why();
  // The character set is found from the LC_CTYPE in force, so the ItalianLocale above has to live
  // until the end of the test.
  EXPECT_EQ(KeyReader::LocaleCharset(), Charset::kLocaleBytes);
  KeyReader reader(Charset::kLocaleBytes);
  // à, °, «, then ¤ and a C1 control, which code page 437 lacks.
  EXPECT_EQ(ReadAll(reader,
                    "\xe0\xb0\xab\xa4\x85"
                    "a\x1bOP"),
            (Keys{"\x85", "\xf8", "\xae", kNone, kNone, "a", kF1}));
}

// The reader is told only that bytes belong to the locale, not which set it is. What a byte from
// 0x80 means must therefore come from LC_CTYPE, which has to be set before the bytes are read.
TEST(KeyReaderLocale, TheEuroSetReadsTheSameByteAsAnotherCharacter) {
  ItalianLocale locale("ISO-8859-15");
  if (!locale.why().empty()) GTEST_SKIP() << locale.why();
  KeyReader reader(Charset::kLocaleBytes);
  // 0xA4 is the euro sign here (none in code page 437), 0xE0 still à.
  EXPECT_EQ(ReadAll(reader, "\xa4\xe0"), (Keys{kNone, "\x85"}));
}

TEST(KeyReaderLocale, TheCLocalesNameTheirCharacterSet) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(KeyReader::LocaleCharset(), Charset::kAscii);
  // A setlocale that fails changes nothing, so a skip here still leaves the C locale for the tests
  // that follow.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(KeyReader::LocaleCharset(), Charset::kUtf8);
  // The locale belongs to the whole process; without this, later tests in the same run would start
  // in UTF-8.
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
