// Text between the program and the Windows API: UTF-8 and UTF-16, and the
// system's own wording of an error code.
//
// How this works: the program's messages are UTF-8 std::strings (device
// errors travel up to main() as exceptions, as on POSIX); the API takes and
// gives UTF-16. SystemMessage asks FormatMessageW for the text of an error
// code in the user's language and trims it to the shape of a strerror()
// text (no line end, no final full stop), so that every message reads
// "<what>: <reason>" on both platforms.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for an error code ("The system cannot find the file
// specified"), or "error <n>" when it has none.
std::string SystemMessage(DWORD err);

// Throws DeviceError("<what>: <SystemMessage(err)>").
[[noreturn]] void ThrowWindowsError(const std::string& what, DWORD err);

// Writes a UTF-8 message and a line end to standard error: as characters
// to a console, as UTF-8 bytes to a file or pipe.
void PrintToStandardError(const std::string& utf8);

}  // namespace platform
