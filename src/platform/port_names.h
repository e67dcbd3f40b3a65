// How the answer to the port prompt names a serial device.
//
//   digits n >= 1          /dev/ttyS(n-1)   (1 is the first serial port)
//   "com" n, "COM" n       the same         (com1 is the first serial port)
//   "/..."                 that path        (pseudo-terminals, /dev/serial/by-id/...)
//   letters then digits    /dev/tty<text>   (USB0 -> /dev/ttyUSB0, ACM0, AMA0, S0)
//   "tty", letters, digits /dev/<text>      (ttyUSB0 -> /dev/ttyUSB0)
//
// Blanks around the answer are ignored, and so is the case of "com" and
// "tty". Anything else (the empty answer and 0 among them) names no port.
//
// How an answer becomes an open port, in one pass: CandidatesFor reads the
// answer alone and says which devices it may stand for; the device tree
// picks the one that exists (PickDevice, device_lookup.h), or tells what is
// there instead; the port opens what was picked. Nothing goes back to the
// answer after the first step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What the answers above look like, for failure messages.
inline constexpr std::string_view kPortAnswersHelp =
    "answer a port number (1 = /dev/ttyS0), a name such as USB0 or ACM0, or a device path";

// The devices an answer may stand for: the device as written, and for a name
// (not a typed path) any device in the same folder whose name differs from it
// only in the case of its letters (usb0 may be /dev/ttyUSB0).
struct PortCandidates {
  std::string path;      // /dev/ttyUSB0, /dev/ttyS1, or the path as typed
  bool anyCase = false;  // a name: the case of its letters may differ
};

// Nothing when the answer names no port.
std::optional<PortCandidates> CandidatesFor(std::string_view portText);

// CandidatesFor's path.
std::optional<std::string> DevicePathFor(std::string_view portText);

// The shortest answer that names the device /dev/<name> (ttyS0 -> "1",
// ttyUSB0 -> "USB0"): the inverse of CandidatesFor for serial devices.
std::string AnswerFor(std::string_view name);

// Text the user typed (code page 437 bytes, the answer or an open text that
// holds it) as a message shows it: each character in the locale's multibyte
// encoding (LC_CTYPE, as setlocale set it), so that "àà" reads "àà" on a
// UTF-8 or ISO 8859-1 terminal. A character the locale cannot show, and
// every control character (0x00 to 0x1F and 0x7F as typed, and U+0080 to
// U+009F), is written as \u and four lower-case hexadecimal digits of its
// code point (\u00e0 for "à" in the C locale, \u001b for Escape); a
// backslash is written as two, so that nothing reads as an escape that is
// not one. ASCII letters, digits and punctuation pass unchanged. On Windows,
// whose messages are UTF-8, every character is shown in UTF-8. A text whose
// showing would take more than kTypedTextShownMax characters (a long paste
// at the prompt) is cut after a whole character or escape and ends in
// "...", within that many characters.
inline constexpr std::size_t kTypedTextShownMax = 120;
std::string TypedTextForMessage(std::string_view typed);

// The number of a port text: the value of its leading decimal digits (blanks
// before them skipped), 0 when it has none, limited to 32767.
std::int16_t PortNumber(std::string_view portText);

// The pieces of an open text "com<port>:<baud>,<parity>,<data>,<stop>[,option...]".
// The options are "rs", "cd0", "ds0" and "cs0"; "ds0" (never wait for DSR)
// is accepted and needs nothing, since a termios line never waits for DSR.
struct OpenText {
  std::string portText;
  long baud = 0;
  char parity = 'n';
  int dataBits = 8;
  int stopBits = 1;
  bool dropRts = false;     // "rs"
  bool waitCarrier = true;  // cleared by "cd0"
  bool waitCts = true;      // cleared by "cs0"
};

// Throws DeviceError naming what is wrong with the text.
OpenText ParseOpenText(std::string_view openText);

}  // namespace platform
