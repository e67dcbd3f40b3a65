#include "platform/serial_port.h"

#include <string>
#include <utility>

#include "platform/device_error.h"

namespace platform {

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
  if (!handler_ || running_) return;
  running_ = true;
  NewRun();
  try {
    if (InputPending()) handler_();
  } catch (...) {
    running_ = false;
    throw;
  }
  running_ = false;
}

}  // namespace platform
