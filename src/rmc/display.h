// The GPRMC display: rows 10 to 17 of the screen and the save indicator.
//
//   $GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E*68
//
// shows "Data=19/11/94,Ora UTC=22:54:46", "Stato del GPS=OK    ", the position,
// speed, course and magnetic variation, exactly as received, and hands a valid
// fix to the record log while saving is on. Other sentence types are ignored,
// and so is RMC from another talker (GNRMC, GLRMC, ...) unless the display is
// told to take it; the first such sentence while no RMC has been shown puts
// up a notice on row 18 that names its talker and the option to show it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nmea/framing.h"
#include "platform/console.h"
#include "rmc/fields.h"
#include "rmc/record_log.h"

namespace rmc {

class Display {
 public:
  // saveFlag: 1 while saving is on; read at every valid fix.
  Display(platform::Console& console, const nmea::FramingState& framing, FieldTable& fields,
          RecordLog& log, const std::int16_t& saveFlag)
      : console_(console), framing_(framing), fields_(fields), log_(log), saveFlag_(saveFlag) {}

  // For every verified sentence; the body is in the framing state's buffer.
  void ShowRmc();

  // The talker whose RMC sentences are shown: two upper-case letters ("GP"
  // until set), or empty for every talker. The record keeps the sentence's
  // own type ("GNRMC;...").
  void SetTalker(std::string talker) { talker_ = std::move(talker); }

  // The fix as the screen shows it, for a report once the screen is gone:
  // the date and time, status, latitude and longitude rows, each as far as
  // this display writes on it, without trailing blanks; blank rows are left
  // out. Empty until a GPRMC sentence has been shown.
  std::vector<std::string> ShownFix() const;

  // When the room left for the log lasts less than a day (at the rate
  // records come in, or at a fix a second before there is one), says how
  // long on row 19, and again as the figure changes; blanks the notice once
  // the room lasts a day again. Called after every record, and at start-up.
  void NoteRoomLeft();

  // GPRMC sentences shown so far, kept for tests and benchmarks.
  std::uint64_t shown = 0;
  // Whether the notice that RMC came from another talker only is up.
  bool otherTalkerNoticed = false;

 private:
  platform::Console& console_;
  const nmea::FramingState& framing_;
  FieldTable& fields_;
  RecordLog& log_;
  const std::int16_t& saveFlag_;
  // On the first RMC sentence of a talker not shown while none has been
  // shown: a notice naming it and the option that shows it.
  void NoteOtherTalker(std::string_view type);

  std::string talker_ = "GP";
  std::string line_;        // the row being put together
  std::string roomNotice_;  // the notice of the room left, as shown
};

}  // namespace rmc
