/*
 * Records are cut from the shared field table, which must still hold the sentence count came from.
 */
#include "rmc/record_log.h"

namespace rmc {

void RecordLog::AppendRecord(std::int16_t count) {
  files_.OpenAppend(kLogFileName);
  for (int i = 0; i <= count - 2; ++i) {
    files_.WriteFile(fields_[static_cast<std::size_t>(i)]);
    files_.WriteFile(";");
  }
  files_.CloseFile();
  ++records;
}

}  // namespace rmc
