#include "text_escape.h"

#include <algorithm>

#include "platform/utf8.h"

namespace fileout2gpx {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t kMessageBytes = 32;

// What a spreadsheet takes for the start of a formula.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// The well-formed UTF-8 sequence at text[at]; its length is 0 when there
// is none.
platform::Utf8Sequence WholeCharacterAt(std::string_view text, std::size_t at) {
  platform::Utf8Sequence sequence = platform::DecodeUtf8(text.substr(at));
  if (sequence.status != platform::Utf8Sequence::Status::kWhole) sequence.length = 0;
  return sequence;
}

// Appends the character at text[at], or U+FFFD for a character that is not
// written (one for the whole of a well-formed sequence, one per byte of
// anything else); returns how many bytes it took.
std::size_t AppendPlainOrReplacement(std::string& out, std::string_view text, std::size_t at) {
  const std::size_t length = PlainCharacterLength(text, at);
  if (length == 0) {
    out += kReplacement;
    return std::max<std::size_t>(1, WholeCharacterAt(text, at).length);
  }
  out.append(text.substr(at, length));
  return length;
}

void AppendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Characters that reorder how a terminal shows the text around them.
bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::size_t PlainCharacterLength(std::string_view text, std::size_t at) {
  const platform::Utf8Sequence character = WholeCharacterAt(text, at);
  const char32_t c = character.code;
  if (character.length == 0 || c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFE || c == 0xFFFF)
    return 0;
  return character.length;
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    switch (text[i]) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&apos;";
        ++i;
        continue;
      default:
        break;
    }
    i += AppendPlainOrReplacement(out, text, i);
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (const std::size_t length = PlainCharacterLength(text, i); length > 1) {
      i += length;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else {
      i += AppendPlainOrReplacement(out, text, i);
    }
    plain = i;
  }
  out.append(text.substr(plain));
  out += '"';
}

void AppendCsvField(std::string& out, std::string_view text) {
  // CSV has no escapes: control bytes and bytes that are no UTF-8 become
  // U+FFFD, so the file is plain UTF-8 text. That leaves only commas and
  // quotes to quote.
  std::string clean;
  clean.reserve(text.size());
  bool quote = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ',' || text[i] == '"') quote = true;
    i += AppendPlainOrReplacement(clean, text, i);
  }
  if (!quote) {
    out += clean;
    return;
  }
  out += '"';
  for (char c : clean) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvTextCell(std::string& out, std::string_view text) {
  if (!text.empty() && kFormulaStarts.find(text[0]) != std::string_view::npos) {
    std::string guarded = "'";
    guarded += text;
    AppendCsvField(out, guarded);
  } else {
    AppendCsvField(out, text);
  }
}

std::string QuoteForMessage(std::string_view text) {
  std::string quoted = "'";
  for (std::size_t i = 0; i < text.size() && i < kMessageBytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
      quoted += static_cast<char>(c);
    } else {
      AppendHexByte(quoted, c);
    }
  }
  if (text.size() > kMessageBytes) quoted += "...";
  quoted += '\'';
  return quoted;
}

std::string EscapeForMessage(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      escaped += "\\\\";
      ++i;
      continue;
    }
    const std::size_t length = PlainCharacterLength(text, i);
    if (length == 0 || (length > 1 && IsBidiControl(WholeCharacterAt(text, i).code))) {
      const std::size_t bytes = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < bytes; ++k)
        AppendHexByte(escaped, static_cast<unsigned char>(text[i + k]));
      i += bytes;
      continue;
    }
    escaped.append(text.substr(i, length));
    i += length;
  }
  return escaped;
}

}  // namespace fileout2gpx
