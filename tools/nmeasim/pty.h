// Descriptors, pseudo-terminals and serial lines for the simulator.
//
// How this works: the simulated port is a pseudo-terminal pair made with
// posix_openpt, grantpt and unlockpt. The simulator writes to the master;
// the monitor opens the slave by its path. The simulator keeps the slave
// open as well, so that the master sees no hang-up before the monitor opens
// it or after the monitor closes it, and sets it raw (no echo, no line
// editing, no CR or LF translation) at 4800 baud 8N1, the settings of the
// receiver's wire. An existing device given with --device is opened with
// O_NOCTTY | O_NONBLOCK and, when it is a terminal, set the same way.
// Every descriptor is close-on-exec, so a program started with --run
// inherits none of them.
#pragma once

#include <termios.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/posix/unique_fd.h"

namespace nmeasim {

// A system call that failed: the message names the operation, the object and
// the system's reason; code() is the errno.
class SystemError : public std::system_error {
 public:
  SystemError(const std::string& what, int err);
  const char* what() const noexcept override { return message_.what(); }

 private:
  std::runtime_error message_;  // "<what>: <reason>", shared when copied
};

using platform::UniqueFd;

// The two ends of the simulated port.
struct SimulatedPort {
  UniqueFd master;
  UniqueFd slave;
  std::string slavePath;
};

// Makes the pseudo-terminal pair, raw at `baud` 8N1. Throws SystemError.
SimulatedPort OpenSimulatedPort(long baud = 4800);

// Opens an existing terminal device (a serial port or a pseudo-terminal)
// for writing and sets it raw at `baud` 8N1. Throws SystemError, or
// std::runtime_error when the path is no terminal.
UniqueFd OpenDevice(const std::string& path, long baud = 4800);

// Sets a terminal raw, `baud` (a standard rate), 8 data bits, no parity, 1
// stop bit, local line, no flow control. Throws SystemError.
void ConfigureLine(int fd, const std::string& name, long baud = 4800);

// Sets O_NONBLOCK on a descriptor. Throws SystemError.
void SetNonBlocking(int fd, const std::string& name);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no device or file opened later takes the place of standard input, output
// or error. False when that fails.
bool OpenStandardDescriptors();

// Writes all of bytes to a descriptor, waiting (poll) while it is full and
// retrying on EINTR. Throws SystemError.
void WriteAll(int fd, const std::string& bytes, const std::string& name);

}  // namespace nmeasim
