#include "platform/message_text.h"

#include <cstdio>

#include "platform/cp437.h"

namespace platform {

std::string TypedTextForMessage(std::string_view typed) {
  std::string shown;
  shown.reserve(typed.size());
  std::mbstate_t state{};
  for (const char c : typed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      shown += "\\\\";
      continue;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
      continue;
    }
    // Typed control bytes are controls, not the glyphs code page 437 draws
    // for them on the screen.
    const char32_t code = byte < 0x20 || byte == 0x7F ? byte : Cp437ToUnicode(byte);
    if (code >= 0xA0 && AppendInMessageEncoding(shown, code, state)) continue;
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
    shown += escape;
  }
  return shown;
}

}  // namespace platform
