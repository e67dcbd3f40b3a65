/*
 * Turns a typed network answer into a kind, host and port, and words these for messages.
 * IsNetworkAnswer and ParseNetworkAnswer trim the answer and find its kind in the same way, so
 * they agree on what counts as one. The parser then splits the rest into host and port, and each
 * fault ends in Refuse, which throws. Nothing is looked up here: only the characters, the host's
 * length and the port's range are checked.
 */
#include "platform/network_answer.h"

#include <charconv>
#include <optional>

#include "platform/device_error.h"
#include "platform/message_text.h"

namespace platform {
namespace {

constexpr std::size_t kLongestHost = 253;  // the longest DNS name

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only, so that the comparisons do not depend on the C runtime's locale; other bytes pass
// unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::optional<NetworkKind> KindOf(std::string_view word) {
  if (SameWord(word, "tcp")) return NetworkKind::kTcp;
  if (SameWord(word, "gpsd")) return NetworkKind::kGpsd;
  if (SameWord(word, "udp")) return NetworkKind::kUdp;
  return std::nullopt;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsAlnum(char c) {
  return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z');
}

bool IsHex(char c) {
  return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f');
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

// An empty text passes, so callers check for that themselves.
bool NameCharacters(std::string_view host) {
  for (const char c : host)
    if (!IsAlnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// An IPv6 address as written between brackets, with an optional zone
// ("fe80::1%eth0"): the resolver judges it further.
bool BracketCharacters(std::string_view host) {
  // Without a zone, find gives npos and substr takes the whole text as the address.
  const std::size_t zone = host.find('%');
  const std::string_view address = host.substr(0, zone);
  if (address.find(':') == std::string_view::npos) return false;
  for (const char c : address)
    if (!IsHex(c) && c != ':' && c != '.') return false;
  if (zone == std::string_view::npos) return true;
  const std::string_view name = host.substr(zone + 1);
  return !name.empty() && NameCharacters(name);
}

// Quotes the whole answer as typed, blanks included. Because this never returns, the callers go on
// after it without an else, as if the condition they tested were false.
[[noreturn]] void Refuse(std::string_view answer, const std::string& why) {
  throw DeviceError("cannot use \"" + TypedTextForMessage(answer) + "\": " + why);
}

std::string_view Usage(NetworkKind kind) {
  switch (kind) {
    case NetworkKind::kTcp:
      return "tcp:HOST:PORT, for example tcp:192.168.1.5:10110 or tcp:[::1]:10110";
    case NetworkKind::kGpsd:
      return "gpsd, gpsd:HOST or gpsd:HOST:PORT (port 2947 when none is given)";
    case NetworkKind::kUdp:
      return "udp:PORT or udp:ADDRESS:PORT, for example udp:10110";
  }
  return {};
}

std::uint16_t ReadPort(std::string_view answer, std::string_view text, NetworkKind kind) {
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // AllDigits refuses an empty port. A number too big for unsigned long sets ec, and one such as
  // 70000, which does fit, is caught by the range check, so the cast to 16 bits loses nothing.
  if (!AllDigits(text) || ec != std::errc{} || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    Refuse(answer, "the port must be a number from 1 to 65535; answer " + std::string(Usage(kind)));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool IsNetworkAnswer(std::string_view answer) {
  const std::string_view text = Trimmed(answer);
  // With no ':' the whole text is the word, so a bare "gpsd" counts; "tcpx:1" does not, since the
  // word must match in full.
  return KindOf(text.substr(0, text.find(':'))).has_value();
}

NetworkAnswer ParseNetworkAnswer(std::string_view answer) {
  const std::string_view text = Trimmed(answer);
  const std::size_t colon = text.find(':');
  const std::optional<NetworkKind> kind = KindOf(text.substr(0, colon));
  if (!kind) Refuse(answer, "it is no network answer (" + std::string(kNetworkAnswersHelp) + ")");
  NetworkAnswer result;
  result.kind = *kind;
  if (colon == std::string_view::npos) {
    // Only gpsd has a default for both host and port, so "tcp" or "udp" alone is refused with its
    // usage.
    if (*kind != NetworkKind::kGpsd) Refuse(answer, "answer " + std::string(Usage(*kind)));
    result.host = kGpsdHost;
    result.port = kGpsdPort;
    return result;
  }
  const std::string_view rest = text.substr(colon + 1);
  // udp:PORT: the port alone.
  if (*kind == NetworkKind::kUdp && rest.find(':') == std::string_view::npos &&
      (rest.empty() || rest.front() != '[')) {
    // The host stays empty, which stands for every address. A rest that starts with '[' is kept
    // out of this branch so that a bracket fault is reported as such and not as a bad port; "udp:"
    // comes in and fails in ReadPort.
    result.port = ReadPort(answer, rest, *kind);
    return result;
  }

  std::string_view host;
  // Unset means no port was typed, which differs from an empty one: "gpsd:pi" gets port 2947,
  // while "gpsd:pi:" is refused by ReadPort.
  std::optional<std::string_view> port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) Refuse(answer, "no ']' after the IPv6 address");
    // For "[::1]:10110" close is 4, so the three characters from index 1 give "::1", and after is
    // ":10110".
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') Refuse(answer, "':' and the port must follow ']'");
      port = after.substr(1);
    }
    if (!BracketCharacters(host))
      Refuse(answer, "\"" + TypedTextForMessage(host) + "\" is no IPv6 address");
  } else {
    // Splitting at the last ':' leaves any other in the host: "::1:10110" gives host "::1", which
    // the next check refuses with a hint about brackets. With no ':' at all the whole rest is the
    // host.
    const std::size_t last = rest.rfind(':');
    host = rest.substr(0, last);
    if (last != std::string_view::npos) port = rest.substr(last + 1);
    if (host.find(':') != std::string_view::npos)
      Refuse(answer, "an IPv6 address goes in brackets, as in tcp:[::1]:10110");
    if (!NameCharacters(host))
      Refuse(answer, "\"" + TypedTextForMessage(host) + "\" is no host name or address");
  }
  // Reached by "tcp::10110", whose empty host passes NameCharacters. Without this check it would
  // return the empty host that means every address.
  if (host.empty()) Refuse(answer, "no host before the port; answer " + std::string(Usage(*kind)));
  if (host.size() > kLongestHost) Refuse(answer, "the host name is longer than 253 characters");
  result.host = std::string(host);
  if (port) {
    result.port = ReadPort(answer, *port, *kind);
  } else if (*kind == NetworkKind::kGpsd) {
    result.port = kGpsdPort;
  } else {
    Refuse(answer, "no port after the host; answer " + std::string(Usage(*kind)));
  }
  return result;
}

std::string HostText(const NetworkAnswer& answer) {
  if (answer.host.empty()) return "every address";
  const std::string shown = TypedTextForMessage(answer.host);
  return answer.host.find(':') != std::string::npos ? "[" + shown + "]" : shown;
}

// TCP leaves the switch for the plain form at the end, as it has no word of its own in front.
std::string EndpointText(const NetworkAnswer& answer) {
  const std::string port = std::to_string(answer.port);
  switch (answer.kind) {
    case NetworkKind::kTcp:
      break;
    case NetworkKind::kGpsd:
      return "gpsd at " + HostText(answer) + " port " + port;
    case NetworkKind::kUdp:
      return "UDP port " + port + " on " + HostText(answer);
  }
  return HostText(answer) + " port " + port;
}

std::string TransportText(NetworkKind kind) {
  switch (kind) {
    case NetworkKind::kTcp:
      return "over TCP";
    case NetworkKind::kGpsd:
      return "from gpsd";
    case NetworkKind::kUdp:
      return "over UDP";
  }
  return {};
}

}  // namespace platform
