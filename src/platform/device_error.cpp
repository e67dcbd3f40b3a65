/*
 * Turns an errno value into a thrown DeviceError with readable text.
 */
#include "platform/device_error.h"

#include <cstring>

namespace platform {

void ThrowSystemError(const std::string& what, int err) {
  throw DeviceError(what + ": " + std::strerror(err), err);
}

}  // namespace platform
