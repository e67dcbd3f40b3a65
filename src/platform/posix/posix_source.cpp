/*
 * Chooses the source class from portText alone; deviceRoot reaches only the serial port, and a
 * network answer leaves it unused.
 */
#include "platform/posix/posix_source.h"

#include "platform/network_answer.h"
#include "platform/posix/net_source.h"
#include "platform/posix/tty_serial_port.h"

namespace platform {

std::unique_ptr<PosixSource> PickSource(const OpenRequest& request, const std::string& deviceRoot) {
  if (IsNetworkAnswer(request.portText)) return std::make_unique<NetSource>();
  return std::make_unique<TtySerialPort>(deviceRoot);
}

}  // namespace platform
