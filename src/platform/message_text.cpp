#include "platform/message_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437.h"

namespace platform {

std::string TypedTextForMessage(std::string_view typed) {
  std::string shown;
  shown.reserve(std::min(typed.size(), kTypedTextShownMax) + 8);
  std::mbstate_t state{};
  // Characters shown so far, and where the text is cut when it is too long:
  // after the last whole character (or escape) that leaves room for "...".
  std::size_t characters = 0;
  std::size_t cutBytes = 0;
  for (const char c : typed) {
    const auto byte = static_cast<unsigned char>(c);
    std::size_t width = 1;
    if (byte == '\\') {
      shown += "\\\\";
      width = 2;
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      // Typed control bytes are controls, not the glyphs code page 437 draws
      // for them on the screen.
      const char32_t code = byte < 0x20 || byte == 0x7F ? byte : Cp437ToUnicode(byte);
      if (code < 0xA0 || !AppendInMessageEncoding(shown, code, state)) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
        shown += escape;
        width = 6;
      }
    }
    characters += width;
    if (characters <= kTypedTextShownMax - 3) cutBytes = shown.size();
    if (characters > kTypedTextShownMax) {
      shown.resize(cutBytes);
      return shown + "...";
    }
  }
  return shown;
}

}  // namespace platform
