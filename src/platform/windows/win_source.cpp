#include "platform/windows/win_source.h"

#include "platform/windows/com_port.h"

namespace platform {

std::unique_ptr<WinSource> PickSource(const OpenRequest& /*text*/) {
  return std::make_unique<ComPort>();
}

}  // namespace platform
