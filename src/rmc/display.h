// The GPRMC display: rows 10 to 17 of the screen and the save indicator.
//
//   $GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E*68
//
// shows "Data=19/11/94,Ora UTC=22:54:46", "Stato del GPS=OK    ", the position,
// speed, course and magnetic variation, exactly as received, and hands a valid
// fix to the record log while saving is on. Other sentence types are ignored.
#pragma once

#include <cstdint>
#include <string>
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

  // The fix as the screen shows it, for a report once the screen is gone:
  // the date and time, status, latitude and longitude rows, each as far as
  // this display writes on it, without trailing blanks; blank rows are left
  // out. Empty until a GPRMC sentence has been shown.
  std::vector<std::string> ShownFix() const;

  // GPRMC sentences shown so far, kept for tests and benchmarks.
  std::uint64_t shown = 0;

 private:
  platform::Console& console_;
  const nmea::FramingState& framing_;
  FieldTable& fields_;
  RecordLog& log_;
  const std::int16_t& saveFlag_;
  std::string line_;  // the row being put together
};

}  // namespace rmc
