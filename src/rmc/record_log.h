// The record log: each valid fix appended to FILEOUT.TXT as fields 0 to
// count - 2 of the field table, each followed by ";", with no line end.
//
//   GPRMC,t,A,la,N,lo,E,s,c,d,m,W  ->  GPRMC;t;A;la;N;lo;E;s;c;d;m;
//
// The last field of the sentence is not written. The file is opened and
// closed for every record, so it is complete on disk after each one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_store.h"
#include "rmc/fields.h"

namespace rmc {

inline constexpr std::string_view kLogFileName = "FILEOUT.TXT";

class RecordLog {
 public:
  RecordLog(platform::FileStore& files, const FieldTable& fields)
      : files_(files), fields_(fields) {}

  // count: the field count SplitFields returned for the sentence in the table.
  void AppendRecord(std::int16_t count);

  // What would keep a record from being written now, asked without creating
  // or changing the file; nothing when no problem shows.
  std::optional<platform::AppendProblem> Problem() const {
    return files_.CheckAppend(kLogFileName);
  }
  // How long the room left for the log lasts; nothing when the store cannot
  // tell (file_store.h).
  std::optional<platform::RoomLeft> RoomLeft() { return files_.RoomFor(kLogFileName); }

  std::uint64_t records = 0;

 private:
  platform::FileStore& files_;
  const FieldTable& fields_;
};

}  // namespace rmc
