/*
 * Hands a new, unopened source to the caller; text that IsNetworkAnswer refuses falls to ComPort
 * without further check.
 */
#include "platform/windows/win_source.h"

#include "platform/network_answer.h"
#include "platform/windows/com_port.h"
#include "platform/windows/win_net_source.h"

namespace platform {

std::unique_ptr<WinSource> PickSource(const OpenRequest& text) {
  if (IsNetworkAnswer(text.portText)) return std::make_unique<WinNetSource>();
  return std::make_unique<ComPort>();
}

}  // namespace platform
