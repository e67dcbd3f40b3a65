// A device operation that could not do its work.
//
// The program's own logic never handles these: they travel up to main(),
// which restores the terminal, prints the message and ends the program.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class DeviceError : public std::runtime_error {
 public:
  explicit DeviceError(const std::string& message) : std::runtime_error(message) {}
};

// The serial port hung up or its device went away (a receiver unplugged).
class PortLost : public DeviceError {
 public:
  using DeviceError::DeviceError;
};

// "<what>: <strerror(err)>", the shape of every message built from errno.
[[noreturn]] void ThrowSystemError(const std::string& what, int err);

}  // namespace platform
