/*
 * Converts text in two calls, one to measure and one to fill, and builds error reports on top:
 * ThrowWindowsError words its exception through SystemMessage, which turns the system's UTF-16
 * text into UTF-8 with Narrow.
 */
#include "platform/windows/win_text.h"

#include <cstdio>

#include "platform/device_error.h"

namespace platform {

std::wstring Widen(std::string_view utf8) {
  // The API fails on a length of zero, so empty text returns early. Passing the length lets the
  // view lack a terminator and keeps one out of the result.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemMessage(DWORD err) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the cast and the LocalFree; inserts such as %1 stay as
  // written, as no arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // Line end first, then one full stop: "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  if (!message.empty() && message.back() == L'.') message.pop_back();
  if (message.empty()) return "error " + std::to_string(err);
  return Narrow(message);
}

void ThrowWindowsError(const std::string& what, DWORD err) {
  throw DeviceError(what + ": " + SystemMessage(err));
}

void PrintToStandardError(const std::string& utf8) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails on a file or pipe, which sends redirected output to fputs below.
  if (err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
    const std::wstring text = Widen(utf8 + "\r\n");
    DWORD written = 0;
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  std::fputs((utf8 + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
