/*
 * Splits an open text into the port text and the line settings, and reads a number from a port
 * text. ParseOpenText walks the comma-separated items by position: the first four are baud,
 * parity, data bits and stop bits, and the later ones are options in any order. The first item
 * that does not fit throws.
 */
#include "platform/open_request.h"

#include <cctype>
#include <charconv>
#include <string>

#include "platform/device_error.h"
#include "platform/message_text.h"

namespace platform {

std::int16_t PortNumber(std::string_view portText) {
  std::size_t i = 0;
  while (i < portText.size() && portText[i] == ' ') ++i;
  long value = 0;
  for (; i < portText.size() && std::isdigit(static_cast<unsigned char>(portText[i])); ++i) {
    value = value * 10 + (portText[i] - '0');
    // Checked after each digit, so value cannot overflow however many follow: "40000" returns
    // 32767 at its fifth digit.
    if (value > 32767) return 32767;
  }
  return static_cast<std::int16_t>(value);
}

OpenRequest ParseOpenText(std::string_view openText) {
  const std::string shown = TypedTextForMessage(openText);
  if (openText.substr(0, 3) != "com")
    throw DeviceError("bad open text \"" + shown + "\": it must start with com");
  // The settings never hold a ':', so the last one ends the port text, which
  // may itself hold one (a device path).
  const auto colon = openText.rfind(':');
  if (colon == std::string_view::npos || colon < 3)
    throw DeviceError("bad open text \"" + shown + "\": no ':' after the port");
  OpenRequest result;
  // "com/dev/x:1:9600,n,8,1" gives the port text "/dev/x:1".
  result.portText = std::string(openText.substr(3, colon - 3));

  std::string_view rest = openText.substr(colon + 1);
  int index = 0;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    auto bad = [&] {
      throw DeviceError("bad open text \"" + shown + "\": cannot use \"" +
                        TypedTextForMessage(item) + "\"");
    };
    switch (index) {
      case 0: {
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), result.baud);
        // The end check refuses trailing characters: "9600x" stops at the x.
        if (ec != std::errc{} || end != item.data() + item.size() || result.baud <= 0) bad();
        break;
      }
      case 1:
        // The size is tested first, so item[0] is never read from an empty item.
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
      default:
        if (item == "rs") {
          result.dropRts = true;
        } else if (item == "cd0") {
          result.waitCarrier = false;
        } else if (item == "ds0") {
          // No port waits for DSR: nothing to set.
        } else if (item == "cs0") {
          result.waitCts = false;
        } else {
          // A trailing comma ends here too, as it leaves an empty item.
          bad();
        }
    }
    ++index;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // "com1:9600,n" stops with index 2; without this check the defaults would fill in the rest
  // unnoticed.
  if (index < 4) throw DeviceError("bad open text \"" + shown + "\": line settings incomplete");
  return result;
}

}  // namespace platform
