// Cuts the byte stream of a FILEOUT.TXT log into records.
//
//   GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;GPRMC;...
//
// The monitor writes each record as the fields of one GPRMC sentence (or the
// RMC of another talker, GNRMC;...) but the last, every field followed by
// ";", with no line end, so records follow each other directly. A record
// therefore begins wherever a field that starts with a record type ("GPRMC",
// "GNRMC", ...) begins: at the start of the input or right after a ";". When
// a record type turns up inside a field, the monitor was stopped in the middle of a
// record and later started a new one: the record before is cut off there and
// the new one begins. Fields are written as received and ";" is not escaped,
// so a ";" inside a field splits it in two; the decoder then finds the fields
// out of place and rejects the record, and the next field that starts with
// "GPRMC" brings the reader back in step.
//
// Memory is fixed: the complete fields of the record being assembled, with
// their ";", may take kMaxRecordBytes, and the field being read as many again
// (it may turn out to start the next record). A longer field keeps its first
// bytes when it starts with "GPRMC"; any other is split where "GPRMC" turns
// up in it, however far in, and otherwise keeps only its last four bytes. A record that grows past
// that (or past kMaxFields fields) is a run-away: its bytes are counted but not kept, and it is
// reported as skipped when the next record begins. A sentence is at most 220 characters long, so a
// real record never comes near the limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fileout2gpx {

inline constexpr std::size_t kMaxRecordBytes = 1024;
inline constexpr std::size_t kMaxFields = 64;
// The type every record begins with: RMC of a talker, "GPRMC" by default,
// "GNRMC" and the like from a monitor told to show another talker's. A type
// is two capital letters (but "P", a maker's own sentence) and "RMC".
inline constexpr std::string_view kRecordType = "GPRMC";
inline constexpr std::size_t kRecordTypeSize = 5;
// Whether `text` begins with a record type.
bool StartsWithRecordType(std::string_view text);
// Whether `text`, shorter than a type, may be the beginning of one: of
// "GPRMC", or of another type as far as its "R".
bool MayBeginRecordType(std::string_view text);

// One record as logged: its complete fields, without their ";".
struct Record {
  std::uint64_t offset = 0;  // of its first byte in the input
  std::string_view text;     // the bytes of the complete fields, each with its ";"
  std::span<const std::string_view> fields;
  bool cutOff = false;  // it ended inside a field, which is not in `fields`
};

// What the reader reports, in input order.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // A record that fits the buffer, ready to be decoded.
  virtual void OnRecord(const Record& record) = 0;
  // A record that had to be dropped while reading it (a run-away record).
  virtual void OnRunaway(std::uint64_t offset, std::uint64_t length) = 0;
  // Bytes that belong to no record (before the first one).
  virtual void OnGarbage(std::uint64_t offset, std::uint64_t length) = 0;
};

class RecordReader {
 public:
  explicit RecordReader(RecordSink& sink) : sink_(sink) {}

  // Consumes the next bytes of the input; reports every record completed by them.
  void Feed(const char* data, std::size_t size);
  // Ends the input: reports the last record and any trailing bytes, then
  // makes the reader ready for a new input starting at offset 0.
  void Finish();

  // Bytes consumed since the input began.
  std::uint64_t position() const { return position_; }

 private:
  void AppendToField(const char* data, std::size_t size);
  void EndField();
  void EmitRecord(bool cutOff, std::uint64_t end);
  std::size_t RecordTypeInsideCurrentField() const;
  void SplitCurrentField(std::size_t at);
  void StartRecord();
  void DropFieldsBeforeCurrent();
  void FlushGarbage();
  bool CurrentFieldStartsRecord() const;

  static constexpr std::size_t kNoType = static_cast<std::size_t>(-1);

  RecordSink& sink_;
  std::array<char, 2 * kMaxRecordBytes> buffer_{};
  std::size_t used_ = 0;  // bytes in buffer_: complete fields with ";", then the current field
  std::size_t fieldStart_ = 0;  // where the current (unterminated) field begins in buffer_
  std::array<std::string_view, kMaxFields> fields_{};  // the complete fields, inside buffer_
  std::size_t fieldCount_ = 0;

  std::uint64_t position_ = 0;
  std::uint64_t fieldOffset_ = 0;   // input offset of the current field
  std::uint64_t fieldLength_ = 0;   // its length so far, kept or not
  std::uint64_t fieldDropped_ = 0;  // bytes of its beginning not kept (a field not of the type)
  bool fieldTruncated_ = false;     // part of the current field did not fit

  bool inRecord_ = false;
  bool runaway_ = false;
  std::uint64_t recordOffset_ = 0;

  std::uint64_t garbageOffset_ = 0;
  std::uint64_t garbageLength_ = 0;
};

}  // namespace fileout2gpx
