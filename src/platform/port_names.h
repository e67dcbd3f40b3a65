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
// DevicePathFor gives the device as written; a name whose letters are in
// another case than the device's (usb0) is matched against the devices that
// exist by FindDevice (device_lookup.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What the answers above look like, for failure messages.
inline constexpr std::string_view kPortAnswersHelp =
    "answer a port number (1 = /dev/ttyS0), a name such as USB0 or ACM0, or a device path";

std::optional<std::string> DevicePathFor(std::string_view portText);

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
