// A device operation that could not do its work.
//
// The program's own logic never handles these: they travel up to main(),
// which restores the terminal, prints the message and ends the program.
//
// The message (what()) is the whole text the user sees, as built by the
// thrower; code() says why in a form a caller can test: the errno the system
// answered (generic category), or a code chosen for failures that are no
// system call's (a device in use: EBUSY; not a serial device: ENOTTY; a port
// lost: EIO), or no code at all (value 0) for a text that names no port, a
// setting that is not supported, or the program's own terminal. Unlike std::system_error, the
// reason is never appended to the message: it is in the text already where it belongs.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

class DeviceError : public std::system_error {
 public:
  explicit DeviceError(const std::string& message) : DeviceError(message, std::error_code()) {}
  DeviceError(const std::string& message, std::error_code code)
      : std::system_error(code), message_(message) {}
  // err: an errno value.
  DeviceError(const std::string& message, int err)
      : DeviceError(message, std::error_code(err, std::generic_category())) {}

  const char* what() const noexcept override { return message_.what(); }

 private:
  // Shares the text: copying an exception never throws.
  std::runtime_error message_;
};

// The serial port hung up or its device went away (a receiver unplugged).
// Its code is EIO unless the system gave another.
class PortLost : public DeviceError {
 public:
  explicit PortLost(const std::string& message) : DeviceError(message, EIO) {}
  using DeviceError::DeviceError;
};

// A network receiver's connection could not be made, or its other side
// closed or reset it.
class ConnectionLost : public PortLost {
 public:
  using PortLost::PortLost;
};

// "<what>: <strerror(err)>", the shape of every message built from errno;
// code() is err.
[[noreturn]] void ThrowSystemError(const std::string& what, int err);

}  // namespace platform
