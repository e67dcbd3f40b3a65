// The conversion of one or more logs into one track: records from the
// reader are decoded, written when usable, and reported when not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fix.h"
#include "record_reader.h"
#include "track_writer.h"

namespace fileout2gpx {

// Receives the warnings, one line each without its line end.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  virtual void Warn(std::string_view message) = 0;
};

class Converter : private RecordSink {
 public:
  Converter(TrackWriter& writer, Diagnostics& diagnostics)
      : writer_(writer), diagnostics_(diagnostics), reader_(*this) {}

  // Starts the next input; `name` is how warnings call it.
  void BeginInput(std::string_view name);
  // Converts the next bytes of the current input.
  void Feed(const char* data, std::size_t size) { reader_.Feed(data, size); }
  // Ends the current input, converting its last record.
  void EndInput() { reader_.Finish(); }

  std::uint64_t written() const { return written_; }
  std::uint64_t skipped() const { return skipped_; }
  // "N records written, M skipped".
  std::string Summary() const;

 private:
  void OnRecord(const Record& record) override;
  void OnRunaway(std::uint64_t offset, std::uint64_t length) override;
  void OnGarbage(std::uint64_t offset, std::uint64_t length) override;
  void Warn(std::uint64_t offset, std::string_view text);

  TrackWriter& writer_;
  Diagnostics& diagnostics_;
  RecordReader reader_;
  std::string inputName_;
  Fix fix_;
  std::string reason_;
  std::string message_;
  std::uint64_t written_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace fileout2gpx
