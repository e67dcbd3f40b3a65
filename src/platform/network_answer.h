// Port answers that name a receiver on the network instead of a serial port.
//
//   tcp:HOST:PORT          connect to HOST and read the raw NMEA stream
//                          (tcp:192.168.1.5:10110, tcp:[::1]:10110, tcp:ser2net.lan:4001)
//   gpsd                   connect to the gpsd on this machine (localhost, port 2947)
//   gpsd:HOST              ... on HOST, port 2947
//   gpsd:HOST:PORT         ... on HOST, port PORT
//   udp:PORT               read the NMEA datagrams sent to PORT on every IPv4 address
//   udp:ADDRESS:PORT       ... sent to PORT on ADDRESS only (udp:[::]:PORT: every IPv6 one)
//
// The word before the first ':' is read in any case (TCP:, Gpsd), blanks
// around the answer are ignored, an IPv6 address goes in brackets and a host
// name is looked up through the system's resolver when the port opens. HOST
// is letters, digits, '.', '-' and '_'; a bracketed address holds hexadecimal
// digits, ':', '.' and a zone after '%'. PORT is 1 to 65535.
//
// An answer whose word is tcp, udp or gpsd is a network answer
// (IsNetworkAnswer): no serial device is named so, and one that does not read
// as above is refused with what is wrong, not looked for among the devices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class NetworkKind {
  kTcp,   // a raw NMEA stream over TCP
  kGpsd,  // gpsd's NMEA over TCP, asked for with its WATCH command
  kUdp,   // NMEA datagrams
};

// The longest the program tries to reach a network receiver.
inline constexpr int kConnectSeconds = 5;

// How the bytes come, for the progress line: "over TCP", "from gpsd",
// "over UDP".
std::string TransportText(NetworkKind kind);

struct NetworkAnswer {
  NetworkKind kind = NetworkKind::kTcp;
  // The host as typed, without brackets; empty for udp:PORT (every address).
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const NetworkAnswer&) const = default;
};

inline constexpr std::string_view kGpsdHost = "localhost";
inline constexpr std::uint16_t kGpsdPort = 2947;

// What the network answers look like, for failure messages.
inline constexpr std::string_view kNetworkAnswersHelp =
    "tcp:HOST:PORT, gpsd, gpsd:HOST[:PORT] or udp:[ADDRESS:]PORT";

// Whether the answer's word (before the first ':', or all of it) is tcp,
// udp or gpsd, in any case, blanks around the answer ignored.
bool IsNetworkAnswer(std::string_view answer);

// Reads a network answer; throws DeviceError saying what is wrong with it
// when it does not read as above (or is no network answer at all).
NetworkAnswer ParseNetworkAnswer(std::string_view answer);

// The host as messages show it: in brackets when it holds a ':' (an IPv6
// address), "every address" when empty; typed bytes shown as
// TypedTextForMessage shows them.
std::string HostText(const NetworkAnswer& answer);
// What messages call the endpoint: "127.0.0.1 port 10110",
// "gpsd at localhost port 2947", "UDP port 10110 on every address".
std::string EndpointText(const NetworkAnswer& answer);

}  // namespace platform
