#include "platform/posix/posix_source.h"

#include "platform/posix/tty_serial_port.h"

namespace platform {

std::unique_ptr<PosixSource> PickSource(const OpenRequest& /*text*/,
                                        const std::string& deviceRoot) {
  return std::make_unique<TtySerialPort>(deviceRoot);
}

}  // namespace platform
