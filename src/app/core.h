// The program's logic put together: reception, the GPRMC display and the
// record log over one console, serial port and file store. The shell runs
// it; the tests and benchmarks use the same wiring.
//
// Every part is built after the parts it refers to: the framing state and
// the field table first, then the log, the display and last the receiver,
// which hands each verified sentence to the display.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "nmea/framing.h"
#include "platform/byte_source.h"
#include "platform/console.h"
#include "platform/file_store.h"
#include "rmc/display.h"
#include "rmc/fields.h"
#include "rmc/record_log.h"

namespace app {

class Core {
 public:
  // `saveFlag` (1: saving on) is read at every valid fix; it and the devices
  // must outlive the core.
  Core(platform::Console& console, platform::ByteSource& port, platform::FileStore& files,
       const std::int16_t& saveFlag);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // What the port's data notification runs.
  void ReceiveHandler() { receiver_.ReceiveHandler(); }
  // The port went away: what was being received of a sentence is dropped.
  void PortLost() { receiver_.PortLost(); }
  // The progress line the handler writes (nmea::ProgressLine of the speed).
  void SetProgressLine(std::string text) { receiver_.SetProgressLine(std::move(text)); }
  // The talker whose RMC is shown (rmc::Display::SetTalker).
  void SetTalker(std::string talker) { display_.SetTalker(std::move(talker)); }

  const nmea::Receiver& Reception() const { return receiver_; }
  const nmea::FramingState& Framing() const { return framing_; }
  const rmc::FieldTable& Fields() const { return fields_; }
  const rmc::RecordLog& Log() const { return log_; }
  const rmc::Display& Display() const { return display_; }
  // The notice of the room left for the log (rmc::Display::NoteRoomLeft).
  void NoteRoomLeft() { display_.NoteRoomLeft(); }

 private:
  nmea::FramingState framing_;
  rmc::FieldTable fields_;
  rmc::RecordLog log_;
  rmc::Display display_;
  nmea::Receiver receiver_;
};

}  // namespace app
