// UTF-8: the one encoder and decoder of the program and its tools.
//
// A well-formed sequence is the shortest form of a Unicode scalar value:
// overlong forms, surrogates (U+D800 to U+DFFF) and values past U+10FFFF
// are malformed. The decoder says how far a malformed sequence goes as
// Unicode's "maximal subpart" does: a byte that can start no sequence is
// one malformed byte, and a sequence that goes wrong ends before the byte
// where it does; a sequence cut short by the end of the text is neither
// whole nor malformed, since more bytes may follow.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 form of `code`; U+FFFD's for a surrogate or a value past
// U+10FFFF, which have none.
std::string EncodeUtf8(char32_t code);

struct Utf8Sequence {
  enum class Status {
    kWhole,      // `length` bytes that are the character `code`
    kCut,        // the text ends inside a sequence, `length` bytes so far
    kMalformed,  // `length` bytes (at least 1) that are no character
  };
  Status status = Status::kCut;
  std::size_t length = 0;
  char32_t code = 0;  // kWhole only
};

// The sequence at the start of `text`; kCut with length 0 for an empty one.
Utf8Sequence DecodeUtf8(std::string_view text);

}  // namespace platform
