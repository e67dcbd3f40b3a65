// What the shared layer leaves to the system, on Windows: paths separate
// their folders with a backslash or a slash, and the program's messages are
// UTF-8 whatever the C runtime's locale (win_text.h).
#include <string>
#include <string_view>

#include "platform/file_store.h"
#include "platform/message_text.h"
#include "platform/utf8.h"

namespace platform {

extern const std::string_view kFolderSeparators = "\\/";

bool AppendInMessageEncoding(std::string& text, char32_t code, std::mbstate_t& /*state*/) {
  text += EncodeUtf8(code);
  return true;
}

}  // namespace platform
