/*
 * Translates between what a user types at the port prompt and device paths under /dev, by looking
 * at the text alone and never at the file system. CandidatesFor trims the answer and takes a
 * leading slash as a path; the rest goes to NamedDevice, which tries plain numbers, then "com"
 * numbers, then letters followed by digits. AnswerFor goes the other way, from a device name to a
 * short answer.
 */
#include "platform/posix/port_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace platform {
namespace {

// Empty text is refused, so "com" or "USB" without a number names no device.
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
  // Only text is lowered, so prefix must be given in lower case.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Numbers too large for unsigned long fail in from_chars and end as nullopt too. Leading zeros are
// accepted: "007" gives /dev/ttyS6.
std::optional<std::string> SerialPortNumbered(std::string_view digits) {
  unsigned long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > 4096)
    return std::nullopt;
  return "/dev/ttyS" + std::to_string(n - 1);
}

// The device a name (an answer that is no path, without blanks) stands for.
std::optional<std::string> NamedDevice(std::string_view portText) {
  if (AllDigits(portText)) return SerialPortNumbered(portText);
  // Must come before the letters-and-digits rule, which would turn "com3" into /dev/ttycom3
  // instead of /dev/ttyS2.
  if (StartsWithNoCase(portText, "com") && AllDigits(portText.substr(3)))
    return SerialPortNumbered(portText.substr(3));
  // "ttyUSB0" is the device's own name; "USB0" is the same without "tty".
  if (StartsWithNoCase(portText, "tty") && portText.size() > 3 &&
      std::isalpha(static_cast<unsigned char>(portText[3])))
    portText.remove_prefix(3);
  std::size_t split = 0;
  while (split < portText.size() && std::isalpha(static_cast<unsigned char>(portText[split])))
    ++split;
  // For "USB0" split is 3, giving "USB" and "0". "USB0a" fails because its tail is not all digits.
  if (AllLetters(portText.substr(0, split)) && AllDigits(portText.substr(split)))
    return "/dev/tty" + std::string(portText);
  return std::nullopt;
}

}  // namespace

std::optional<PortCandidates> CandidatesFor(std::string_view portText) {
  // Blanks typed around the answer are no part of it.
  const auto first = portText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  portText = portText.substr(first, portText.find_last_not_of(" \t") - first + 1);
  if (portText.front() == '/') {
    // A NUL inside the path would cut it short once passed to the system as a C string, naming
    // another device.
    if (portText.find('\0') != std::string_view::npos) return std::nullopt;
    return PortCandidates{std::string(portText), false};
  }
  std::optional<std::string> path = NamedDevice(portText);
  if (!path) return std::nullopt;
  return PortCandidates{std::move(*path), true};
}

std::optional<std::string> DevicePathFor(std::string_view portText) {
  std::optional<PortCandidates> candidates = CandidatesFor(portText);
  if (!candidates) return std::nullopt;
  return std::move(candidates->path);
}

std::string AnswerFor(std::string_view name) {
  // ttyS<n> is port n+1; other serial devices are named without "tty".
  const std::string_view number = name.substr(std::min<std::size_t>(4, name.size()));
  // The digits check matters for names like ttySAC0: "AC0" is no number, so the answer becomes
  // "SAC0".
  if (name.substr(0, 4) == "ttyS" && AllDigits(number)) {
    unsigned long n = 0;
    std::from_chars(number.data(), number.data() + number.size(), n);
    return std::to_string(n + 1);
  }
  if (name.substr(0, 3) == "tty") name.remove_prefix(3);
  return std::string(name);
}

}  // namespace platform
