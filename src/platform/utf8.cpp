#include "platform/utf8.h"

namespace platform {

std::string EncodeUtf8(char32_t code) {
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

Utf8Sequence DecodeUtf8(std::string_view text) {
  using Status = Utf8Sequence::Status;
  if (text.empty()) return {Status::kCut, 0, 0};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {Status::kWhole, 1, lead};
  // 0x80 to 0xBF continue a sequence, 0xC0 and 0xC1 could start only
  // overlong ones, 0xF5 and above only values past U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return {Status::kMalformed, 1, 0};
  const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i == text.size()) return {Status::kCut, i, 0};
    const auto c = static_cast<unsigned char>(text[i]);
    // The second byte's range rules out overlong forms, surrogates and
    // values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (c < low || c > high) return {Status::kMalformed, i, 0};
    code = code << 6 | (c & 0x3F);
  }
  return {Status::kWhole, length, code};
}

}  // namespace platform
