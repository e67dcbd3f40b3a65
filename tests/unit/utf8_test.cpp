// UTF-8 both ways: the encoder at the boundaries of each length, and the
// decoder on well-formed, malformed and cut sequences.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using platform::DecodeUtf8;
using platform::EncodeUtf8;
using Status = platform::Utf8Sequence::Status;

// Two tables drive the parameterised tests, one row to a test: the encoder's rows give a code and
// its exact bytes, the decoder's give bytes and the status, length and code expected. A last test
// feeds the encoder's output to the decoder for the whole code range but the surrogates. The
// tables are still needed beside it, because an encoder and a decoder wrong in the same way would
// agree with each other.
struct EncodeCase {
  const char* legend;
  char32_t code;
  // A std::string rather than a pointer, so that a row can hold a zero byte: the literal "\0"
  // would convert to an empty string, hence std::string(1, '\0') in the NUL rows.
  std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EncodeCase. Without it a failing row would not be shown by its legend.
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.legend;
}

// Both sides of each change of length are here: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000. For 0xE0, the low six bits (100000) go into the continuation byte A0 and the remaining
// 11 into the lead byte C3.
const EncodeCase kEncodeCases[] = {
    {"NUL is one byte", 0x00, std::string(1, '\0')},
    {"the last one-byte character", 0x7F, "\x7F"},
    {"the first two-byte character", 0x80, "\xC2\x80"},
    {"a grave", 0xE0, "\xC3\xA0"},
    {"the last two-byte character", 0x7FF, "\xDF\xBF"},
    {"the first three-byte character", 0x800, "\xE0\xA0\x80"},
    {"the last before the surrogates", 0xD7FF, "\xED\x9F\xBF"},
    {"a high surrogate has no form: U+FFFD", 0xD800, "\xEF\xBF\xBD"},
    {"a low surrogate has no form: U+FFFD", 0xDFFF, "\xEF\xBF\xBD"},
    {"the first after the surrogates", 0xE000, "\xEE\x80\x80"},
    {"the last three-byte character", 0xFFFF, "\xEF\xBF\xBF"},
    {"the first four-byte character", 0x10000, "\xF0\x90\x80\x80"},
    {"the last character", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
    {"past U+10FFFF: U+FFFD", 0x110000, "\xEF\xBF\xBD"},
    {"far past it: U+FFFD", 0xFFFFFFFF, "\xEF\xBF\xBD"},
};

class EncodeUtf8Test : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeUtf8Test, GivesTheShortestForm) {
  EXPECT_EQ(EncodeUtf8(GetParam().code), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, EncodeUtf8Test, testing::ValuesIn(kEncodeCases));

struct DecodeCase {
  const char* legend;
  std::string bytes;
  Status status;
  // For kWhole the size of the character, for kCut all the bytes given, for kMalformed the bytes
  // before the one that did not fit, but at least 1.
  std::size_t length;
  char32_t code;  // for kWhole
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.legend;
}

const DecodeCase kDecodeCases[] = {
    {"ASCII", "A", Status::kWhole, 1, 'A'},
    {"only the first character counts", "AB", Status::kWhole, 1, 'A'},
    {"NUL", std::string(1, '\0'), Status::kWhole, 1, 0},
    {"two bytes", "\xC3\xA0", Status::kWhole, 2, 0xE0},
    {"the smallest two-byte form", "\xC2\x80", Status::kWhole, 2, 0x80},
    {"three bytes", "\xE2\x82\xAC", Status::kWhole, 3, 0x20AC},
    {"the smallest three-byte form", "\xE0\xA0\x80", Status::kWhole, 3, 0x800},
    {"the last before the surrogates", "\xED\x9F\xBF", Status::kWhole, 3, 0xD7FF},
    {"U+FFFF", "\xEF\xBF\xBF", Status::kWhole, 3, 0xFFFF},
    {"four bytes", "\xF0\x9F\x98\x80", Status::kWhole, 4, 0x1F600},
    {"the smallest four-byte form", "\xF0\x90\x80\x80", Status::kWhole, 4, 0x10000},
    {"the last character", "\xF4\x8F\xBF\xBF", Status::kWhole, 4, 0x10FFFF},
    {"a continuation byte alone", "\x80", Status::kMalformed, 1, 0},
    {"the last continuation byte alone", "\xBF\x41", Status::kMalformed, 1, 0},
    {"C0 starts only overlong forms", "\xC0\x80", Status::kMalformed, 1, 0},
    {"C1 starts only overlong forms", "\xC1\xBF", Status::kMalformed, 1, 0},
    {"overlong three bytes (E0 80..9F)", "\xE0\x9F\xBF", Status::kMalformed, 1, 0},
    {"overlong four bytes (F0 80..8F)", "\xF0\x8F\xBF\xBF", Status::kMalformed, 1, 0},
    {"a high surrogate", "\xED\xA0\x80", Status::kMalformed, 1, 0},
    {"a low surrogate", "\xED\xBF\xBF", Status::kMalformed, 1, 0},
    {"past U+10FFFF (F4 90)", "\xF4\x90\x80\x80", Status::kMalformed, 1, 0},
    {"F5 starts only values past U+10FFFF", "\xF5\x80\x80\x80", Status::kMalformed, 1, 0},
    {"FF is never UTF-8", "\xFF", Status::kMalformed, 1, 0},
    {"a lead byte then ASCII", "\xC3\x41", Status::kMalformed, 1, 0},
    {"goes wrong at the third byte", "\xE2\x82\x41", Status::kMalformed, 2, 0},
    {"goes wrong at the fourth byte", "\xF0\x9F\x98\x41", Status::kMalformed, 3, 0},
    {"a new lead byte inside a sequence", "\xE2\xC3\xA0", Status::kMalformed, 1, 0},
    {"nothing at all", "", Status::kCut, 0, 0},
    {"a two-byte lead at the end", "\xC3", Status::kCut, 1, 0},
    {"three bytes cut after two", "\xE2\x82", Status::kCut, 2, 0},
    {"four bytes cut after three", "\xF0\x9F\x98", Status::kCut, 3, 0},
    {"cut, but already wrong", "\xE0\x80", Status::kMalformed, 1, 0},
};

class DecodeUtf8Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, SaysWhatTheBytesAre) {
  const DecodeCase& c = GetParam();
  const platform::Utf8Sequence got = DecodeUtf8(c.bytes);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.length, c.length);
  // For the other statuses the code is not compared, so the 0 in their rows promises nothing about
  // it.
  if (c.status == Status::kWhole) {
    EXPECT_EQ(got.code, c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, DecodeUtf8Test, testing::ValuesIn(kDecodeCases));

// Every scalar value comes back from its encoding, and every encoding is
// whole only once all of its bytes are there.
TEST(Utf8RoundTrip, EveryCharacterDecodesToItself) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    // The encoder turns a surrogate into U+FFFD, so it could not come back as itself.
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string bytes = EncodeUtf8(code);
    const platform::Utf8Sequence got = DecodeUtf8(bytes);
    // ASSERT ends the test at the first bad character; with over a million of them, EXPECT could
    // flood the output.
    ASSERT_EQ(got.status, Status::kWhole) << std::hex << static_cast<unsigned>(code);
    ASSERT_EQ(got.length, bytes.size()) << std::hex << static_cast<unsigned>(code);
    ASSERT_EQ(got.code, code);
    // F0 90 80 80 is tried with 1, 2 and 3 bytes. One-byte characters skip the loop, and the empty
    // input has its row in the table.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut)
      ASSERT_EQ(DecodeUtf8(std::string_view(bytes).substr(0, cut)).status, Status::kCut)
          << std::hex << static_cast<unsigned>(code) << " cut to " << cut;
  }
}

}  // namespace
