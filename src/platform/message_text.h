// Text the user typed, as the program's messages show it.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>

namespace platform {

// Text the user typed (code page 437 bytes, the answer or an open text that
// holds it) as a message shows it: each character in the encoding the
// messages are in, so that "àà" reads "àà" on a terminal whose character set
// has it. A character the messages cannot hold, and every control character
// (0x00 to 0x1F and 0x7F as typed, and U+0080 to U+009F), is written as \u
// and four lower-case hexadecimal digits of its code point (\u00e0 for "à"
// in the C locale, \u001b for Escape); a backslash is written as two, so
// that nothing reads as an escape that is not one. ASCII letters, digits and
// punctuation pass unchanged. A text whose showing would take more than
// kTypedTextShownMax characters (a long paste at the prompt) is cut after a
// whole character or escape and ends in "...", within that many characters.
inline constexpr std::size_t kTypedTextShownMax = 120;
std::string TypedTextForMessage(std::string_view typed);

// Appends `code` (U+00A0 or above) in the encoding of the messages; false,
// with nothing appended, when they cannot hold it. `state` is the shift
// state of the text appended to so far. Each platform says what its
// messages are in (platform/<system>/conventions.cpp): on POSIX the
// locale's multibyte encoding (LC_CTYPE, as setlocale set it), on Windows
// UTF-8 whatever the C runtime's locale (platform/windows/win_text.h).
bool AppendInMessageEncoding(std::string& text, char32_t code, std::mbstate_t& state);

}  // namespace platform
