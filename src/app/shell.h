// The application shell: start-up and title screen, the keyboard loop, and
// shutdown on Escape.
//
// Received data is handled by the reception's ReceiveHandler, which the port's
// data notification runs between two steps of the shell (Between()).
#pragma once

#include <cstdint>
#include <string>

#include "nmea/framing.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/file_store.h"
#include "platform/keyboard.h"
#include "platform/serial_port.h"
#include "rmc/display.h"
#include "rmc/fields.h"
#include "rmc/record_log.h"

namespace app {

struct Devices {
  platform::Console& console;
  platform::Keyboard& keyboard;
  platform::SerialPort& serial;
  platform::FileStore& files;
  platform::Events& events;
};

// Line settings and handshake options of the open text.
inline constexpr std::string_view kLineSettings = "4800,n,8,1";
inline constexpr std::string_view kHandshake = ",rs,cd0,ds0,cs0";

class Shell {
 public:
  explicit Shell(Devices devices);

  // StartUp, then MainLoop until Escape or a termination signal. Returns the
  // exit status: 0 after Escape, 128 + the signal's number after a signal.
  // A failing device operation throws platform::DeviceError.
  int Run();

  // Program-wide state, readable by tests.
  std::int16_t SaveFlag = 0;
  std::string PortText;
  std::string PortName;
  std::string OpenSpec;
  std::int16_t portNumber = 0;

  const nmea::Receiver& Reception() const { return receiver_; }
  const rmc::FieldTable& Fields() const { return fields_; }
  const rmc::RecordLog& Log() const { return log_; }

 private:
  void StartUp();
  int MainLoop();
  void Shutdown();
  void DrawLogo();
  // Where the data notification may run ReceiveHandler.
  void Between();

  Devices d_;
  rmc::FieldTable fields_;
  rmc::RecordLog log_;
  nmea::Receiver receiver_;
  rmc::Display display_;
};

}  // namespace app
