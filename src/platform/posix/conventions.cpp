// What the shared layer leaves to the system, on POSIX: paths separate
// their folders with a slash, and messages are in the locale's multibyte
// encoding.
#include <climits>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/file_store.h"
#include "platform/message_text.h"

namespace platform {

extern const std::string_view kFolderSeparators = "/";

bool AppendInMessageEncoding(std::string& text, char32_t code, std::mbstate_t& state) {
  char encoded[MB_LEN_MAX];
  const std::size_t n = std::wcrtomb(encoded, static_cast<wchar_t>(code), &state);
  if (n == static_cast<std::size_t>(-1)) {
    state = std::mbstate_t{};
    return false;
  }
  text.append(encoded, n);
  return true;
}

}  // namespace platform
