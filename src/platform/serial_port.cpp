/*
 * Opens a serial port from its text and runs a data handler on demand. A handler can be armed only
 * once a port is open, and only under that port's number. DispatchNotification then calls it once
 * per run, if input is pending.
 */
#include "platform/serial_port.h"

#include <string>
#include <utility>

#include "platform/device_error.h"

namespace platform {

std::string OtherUsersLine(const std::vector<std::string>& users) {
  std::string line = "porta usata anche da: ";
  for (std::size_t i = 0; i < users.size(); ++i) line += (i == 0 ? "" : ", ") + users[i];
  // The cut leaves room for the dots, so a shortened line is exactly kOtherUsersWidth bytes.
  if (line.size() > kOtherUsersWidth) line = line.substr(0, kOtherUsersWidth - 3) + "...";
  return line;
}

void SerialPort::OpenPort(std::string_view openText) {
  ClosePort();
  const OpenRequest request = ParseOpenText(openText);
  Open(request);
  // Recorded last, so an open that throws never stores the new number.
  openNumber_ = PortNumber(request.portText);
}

void SerialPort::ArmDataNotification(std::int16_t portNumber, std::function<void()> handler) {
  if (!IsOpen()) throw DeviceError("cannot arm the data notification: no serial port is open");
  if (portNumber != openNumber_)
    throw DeviceError("cannot arm the data notification: port " + std::to_string(portNumber) +
                      " is not the open port");
  handler_ = std::move(handler);
}

void SerialPort::DisarmDataNotification(std::int16_t /*portNumber*/) {
  handler_ = nullptr;
}

void SerialPort::DispatchNotification() {
  // A dispatch from inside the handler returns here instead of nesting.
  if (!handler_ || running_) return;
  running_ = true;
  NewRun();
  try {
    if (InputPending()) handler_();
  } catch (...) {
    // Left set, this flag would turn every later dispatch into a no-op.
    running_ = false;
    throw;
  }
  running_ = false;
}

}  // namespace platform
