// What the shared layer leaves to the system, on Windows: paths separate
// their folders with a backslash or a slash, and the program's messages are
// UTF-8 whatever the C runtime's locale (win_text.h).
#include <string>
#include <string_view>

#include "platform/file_store.h"
#include "platform/message_text.h"

namespace platform {

extern const std::string_view kFolderSeparators = "\\/";

bool AppendInMessageEncoding(std::string& text, char32_t code, std::mbstate_t& /*state*/) {
  if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
  } else {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  text += static_cast<char>(0x80 | (code & 0x3F));
  return true;
}

}  // namespace platform
