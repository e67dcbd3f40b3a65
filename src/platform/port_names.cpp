#include "platform/port_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/cp437.h"
#include "platform/device_error.h"

namespace platform {
namespace {

// False for an empty text, so that "com" or "USB" without a number names no port.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool AllLetters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether text starts with prefix, letters compared without case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Ports count from 1 but devices from 0: "1" gives /dev/ttyS0 and "4096" gives /dev/ttyS4095.
// Zero, larger numbers and digits that overflow the conversion give nothing.
std::optional<std::string> SerialPortNumbered(std::string_view digits) {
  unsigned long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > 4096)
    return std::nullopt;
  return "/dev/ttyS" + std::to_string(n - 1);
}

// The device a name (an answer that is no path, without blanks) stands for.
std::optional<std::string> NamedDevice(std::string_view portText) {
  // Bare digits and "com" come before the general letters-then-digits rule, which would otherwise
  // turn "com1" into /dev/ttycom1.
  if (AllDigits(portText)) return SerialPortNumbered(portText);
  if (StartsWithNoCase(portText, "com") && AllDigits(portText.substr(3)))
    return SerialPortNumbered(portText.substr(3));
  // "ttyUSB0" is the device's own name; "USB0" is the same without "tty".
  if (StartsWithNoCase(portText, "tty") && portText.size() > 3 &&
      std::isalpha(static_cast<unsigned char>(portText[3])))
    portText.remove_prefix(3);
  // Splits at the first character that is no letter: "USB0" gives "USB" and "0". "USB0x" is
  // refused because the second part must be digits to its end.
  std::size_t split = 0;
  while (split < portText.size() && std::isalpha(static_cast<unsigned char>(portText[split])))
    ++split;
  if (AllLetters(portText.substr(0, split)) && AllDigits(portText.substr(split)))
    return "/dev/tty" + std::string(portText);
  return std::nullopt;
}

// Appends `code` (U+00A0 or above) as a message holds it; false when the
// locale cannot show it. The Windows program's messages are UTF-8 whatever
// the C runtime's locale (platform/windows/win_text.h).
bool AppendShown(std::string& shown, char32_t code, std::mbstate_t& state) {
#ifdef _WIN32
  (void)state;
  // Two or three bytes are enough, since no code page 437 glyph lies above U+FFFF. U+00E0 becomes
  // 0xC3 0xA0.
  if (code < 0x800) {
    shown += static_cast<char>(0xC0 | (code >> 6));
  } else {
    shown += static_cast<char>(0xE0 | (code >> 12));
    shown += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  shown += static_cast<char>(0x80 | (code & 0x3F));
  return true;
#else
  char encoded[MB_LEN_MAX];
  const std::size_t n = std::wcrtomb(encoded, static_cast<wchar_t>(code), &state);
  // A failed conversion leaves the shift state unspecified, so it is reset before the next
  // character uses it.
  if (n == static_cast<std::size_t>(-1)) {
    state = std::mbstate_t{};
    return false;
  }
  shown.append(encoded, n);
  return true;
#endif
}

}  // namespace

std::optional<PortCandidates> CandidatesFor(std::string_view portText) {
  // Blanks typed around the answer are no part of it.
  const auto first = portText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  portText = portText.substr(first, portText.find_last_not_of(" \t") - first + 1);
  if (portText.front() == '/') {
    // A path ends at its first zero byte when handed to the system, so one holding such a byte
    // would name a different file than the one typed.
    if (portText.find('\0') != std::string_view::npos) return std::nullopt;
    return PortCandidates{std::string(portText), false};
  }
  std::optional<std::string> path = NamedDevice(portText);
  if (!path) return std::nullopt;
  // " usb0 " arrives here as /dev/ttyusb0; anyCase lets PickDevice find /dev/ttyUSB0 for it.
  return PortCandidates{std::move(*path), true};
}

std::optional<std::string> DevicePathFor(std::string_view portText) {
  std::optional<PortCandidates> candidates = CandidatesFor(portText);
  if (!candidates) return std::nullopt;
  return std::move(candidates->path);
}

// "ttyS0" gives "1" and "ttyUSB0" gives "USB0". The min keeps substr from throwing on names
// shorter than four characters.
std::string AnswerFor(std::string_view name) {
  // ttyS<n> is port n+1; other serial devices are named without "tty".
  const std::string_view number = name.substr(std::min<std::size_t>(4, name.size()));
  if (name.substr(0, 4) == "ttyS" && AllDigits(number)) {
    unsigned long n = 0;
    std::from_chars(number.data(), number.data() + number.size(), n);
    return std::to_string(n + 1);
  }
  if (name.substr(0, 3) == "tty") name.remove_prefix(3);
  return std::string(name);
}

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
      if (code < 0xA0 || !AppendShown(shown, code, state)) {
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

std::int16_t PortNumber(std::string_view portText) {
  std::size_t i = 0;
  while (i < portText.size() && portText[i] == ' ') ++i;
  long value = 0;
  for (; i < portText.size() && std::isdigit(static_cast<unsigned char>(portText[i])); ++i) {
    value = value * 10 + (portText[i] - '0');
    // Checked after each digit, so a long run of digits cannot overflow value: "40000" stops here
    // with 32767.
    if (value > 32767) return 32767;
  }
  return static_cast<std::int16_t>(value);
}

OpenText ParseOpenText(std::string_view openText) {
  const std::string shown = TypedTextForMessage(openText);
  if (openText.substr(0, 3) != "com")
    throw DeviceError("bad open text \"" + shown + "\": it must start with com");
  // The settings never hold a ':', so the last one ends the port text, which
  // may itself hold one (a device path).
  const auto colon = openText.rfind(':');
  if (colon == std::string_view::npos || colon < 3)
    throw DeviceError("bad open text \"" + shown + "\": no ':' after the port");
  // For "comUSB0:4800,n,8,1" the last colon is at 7, so the port text is the 4 characters from 3
  // on.
  OpenText result;
  result.portText = std::string(openText.substr(3, colon - 3));

  std::string_view rest = openText.substr(colon + 1);
  int index = 0;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // Always throws, so the assignments after each check run only for a valid item.
    auto bad = [&] {
      throw DeviceError("bad open text \"" + shown + "\": cannot use \"" +
                        TypedTextForMessage(item) + "\"");
    };
    switch (index) {
      case 0: {
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), result.baud);
        // The number must fill the whole item: "4800x" converts but leaves end short, and is
        // refused.
        if (ec != std::errc{} || end != item.data() + item.size() || result.baud <= 0) bad();
        break;
      }
      case 1:
        if (item.size() != 1 || std::string_view("neoms").find(item[0]) == std::string_view::npos)
          bad();
        result.parity = item[0];
        break;
      case 2:
        if (item.size() != 1 || item[0] < '5' || item[0] > '8') bad();
        result.dataBits = item[0] - '0';
        break;
      case 3:
        if (item != "1" && item != "2") bad();
        result.stopBits = item[0] - '0';
        break;
      // From the fifth item on, options may come in any order and may repeat.
      default:
        if (item == "rs") {
          result.dropRts = true;
        } else if (item == "cd0") {
          result.waitCarrier = false;
        } else if (item == "ds0") {
          // A termios line never waits for DSR: nothing to set.
        } else if (item == "cs0") {
          result.waitCts = false;
        } else {
          bad();
        }
    }
    ++index;
    // Tested after the item is handled, so the last one counts too. A trailing comma leaves an
    // empty item, which the next round refuses.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // index now counts the items read; baud, parity, data and stop bits must all be there, so
  // "com1:4800,n" ends here with 2.
  if (index < 4) throw DeviceError("bad open text \"" + shown + "\": line settings incomplete");
  return result;
}

}  // namespace platform
