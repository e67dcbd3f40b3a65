// How the answer to the port prompt names a serial device on POSIX.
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

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What the answers above look like, for failure messages.
inline constexpr std::string_view kPortAnswersHelp =
    "answer a port number (1 = /dev/ttyS0), a name such as USB0 or ACM0, or a device path; "
    "on the network tcp:HOST:PORT, gpsd, gpsd:HOST[:PORT] or udp:[ADDRESS:]PORT";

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

}  // namespace platform
