// The open text a port is opened with, parsed once into the request that
// every byte source opens with.
//
// An open text reads "com<port>:<baud>,<parity>,<data>,<stop>[,option...]":
// the port text (the answer to the port prompt, as typed), the line settings
// and the handshake options. ByteSource::OpenPort parses it here and hands
// the request to the source of the platform, which says what the port text
// names on that system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The options are "rs", "cd0", "ds0" and "cs0"; "ds0" (never wait for DSR)
// is accepted and needs nothing, since no port of the program waits for DSR.
struct OpenRequest {
  std::string portText;
  long baud = 0;
  char parity = 'n';
  int dataBits = 8;
  int stopBits = 1;
  bool dropRts = false;     // "rs"
  bool waitCarrier = true;  // cleared by "cd0"
  bool waitCts = true;      // cleared by "cs0"

  bool operator==(const OpenRequest&) const = default;
};

// Throws DeviceError naming what is wrong with the text.
OpenRequest ParseOpenText(std::string_view openText);

// The number of a port text: the value of its leading decimal digits (blanks
// before them skipped), 0 when it has none, limited to 32767.
std::int16_t PortNumber(std::string_view portText);

}  // namespace platform
