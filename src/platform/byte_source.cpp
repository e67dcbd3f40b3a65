/*
 * Gives sources their shared opening, reading and notification logic on top of the virtual calls.
 * Open records the port number that ArmDataNotification checks against. DispatchNotification then
 * brackets each handler run with BeginRun and EndRun.
 */
#include "platform/byte_source.h"

#include <string>
#include <utility>

#include "platform/device_error.h"

namespace platform {

std::string OtherUsersLine(const std::vector<std::string>& users) {
  std::string line = "porta usata anche da: ";
  for (std::size_t i = 0; i < users.size(); ++i) line += (i == 0 ? "" : ", ") + users[i];
  // The cut keeps 77 characters and adds three dots, so a longer line ends at exactly 80.
  if (line.size() > kOtherUsersWidth) line = line.substr(0, kOtherUsersWidth - 3) + "...";
  return line;
}

void ByteSource::OpenPort(std::string_view openText) {
  ClosePort();
  Open(ParseOpenText(openText));
}

void ByteSource::Open(const OpenRequest& request) {
  OpenParsed(request);
  // Set only after OpenParsed returns; if that throws, the earlier number stays.
  openNumber_ = PortNumber(request.portText);
}

char ByteSource::ReadChar() {
  if (Waiting().empty() && !InputPending()) return '\0';
  // Waiting() is asked again because InputPending() may have refilled the block.
  const std::string_view waiting = Waiting();
  if (waiting.empty()) return '\0';
  const char c = waiting.front();
  Consume(1);
  return c;
}

void ByteSource::SetSpeed(long baud) {
  throw DeviceError("cannot set the port to " + std::to_string(baud) +
                    " baud: it has no line speed");
}

void ByteSource::ArmDataNotification(std::int16_t portNumber, std::function<void()> handler) {
  if (!IsOpen()) throw DeviceError("cannot arm the data notification: no serial port is open");
  if (portNumber != openNumber_)
    throw DeviceError("cannot arm the data notification: port " + std::to_string(portNumber) +
                      " is not the open port");
  handler_ = std::move(handler);
}

void ByteSource::DisarmDataNotification(std::int16_t /*portNumber*/) {
  handler_ = nullptr;
}

void ByteSource::DispatchNotification() {
  if (!handler_ || running_) return;
  BeginRun();
  try {
    // Asked inside the run, so NewRun() has already happened when this takes more input.
    if (InputPending()) handler_();
  } catch (...) {
    // Without this, running_ would stay true after a throw and every later dispatch would return
    // at once.
    EndRun();
    throw;
  }
  EndRun();
}

}  // namespace platform
