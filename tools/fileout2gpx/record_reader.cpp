#include "record_reader.h"

#include <algorithm>
#include <cstring>

namespace fileout2gpx {

namespace {

bool Capital(char c) {
  return c >= 'A' && c <= 'Z';
}

// Whether the byte at `i` of a type may be `c`.
bool FitsType(std::size_t i, char c) {
  if (i < 2) return Capital(c) && !(i == 0 && c == 'P');
  return c == "RMC"[i - 2];
}

}  // namespace

bool StartsWithRecordType(std::string_view text) {
  if (text.size() < kRecordTypeSize) return false;
  for (std::size_t i = 0; i < kRecordTypeSize; ++i)
    if (!FitsType(i, text[i])) return false;
  return true;
}

bool MayBeginRecordType(std::string_view text) {
  if (text.size() >= kRecordTypeSize) return false;
  // One or two capitals are as likely a field (a status "A") as another
  // talker's type: only the beginning of "GPRMC" counts so short.
  if (kRecordType.starts_with(text)) return true;
  if (text.size() < 3) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!FitsType(i, text[i])) return false;
  return true;
}

void RecordReader::Feed(const char* data, std::size_t size) {
  // Fields are short, so a plain loop finds the ";" sooner than a call to memchr.
  const char* const end = data + size;
  while (data < end) {
    const char* semicolon = data;
    while (semicolon < end && *semicolon != ';') ++semicolon;
    const std::size_t take = static_cast<std::size_t>(semicolon - data);
    AppendToField(data, take);
    position_ += take;
    if (semicolon == end) return;
    ++position_;
    data = semicolon + 1;
    EndField();
  }
}

// Adds bytes to the current field, keeping what fits in its part of the
// buffer. A field that starts with the record type keeps its beginning; any
// other field that fills its part is first split where the type turns up in
// it, and otherwise keeps only its last bytes (which may begin the type), so
// that a record starting after any amount of garbage is still found.
void RecordReader::AppendToField(const char* data, std::size_t size) {
  fieldLength_ += size;
  while (size > 0) {
    if (fieldTruncated_ && fieldDropped_ == 0) return;  // a type field past its room
    const std::size_t room = kMaxRecordBytes - (used_ - fieldStart_);
    const std::size_t kept = std::min(size, room);
    std::memcpy(buffer_.data() + used_, data, kept);
    used_ += kept;
    data += kept;
    size -= kept;
    if (size == 0) return;
    if (CurrentFieldStartsRecord()) {
      fieldTruncated_ = true;
    } else if (const std::size_t at = RecordTypeInsideCurrentField(); at != kNoType) {
      SplitCurrentField(at);
    } else {
      const std::size_t tail = kRecordTypeSize - 1;
      std::memmove(buffer_.data() + fieldStart_, buffer_.data() + used_ - tail, tail);
      fieldDropped_ += used_ - fieldStart_ - tail;
      used_ = fieldStart_ + tail;
      fieldTruncated_ = true;
    }
  }
}

// Moves the current field to the front of the buffer, forgetting the fields before it.
void RecordReader::DropFieldsBeforeCurrent() {
  if (fieldStart_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + fieldStart_, used_ - fieldStart_);
    used_ -= fieldStart_;
    fieldStart_ = 0;
  }
  fieldCount_ = 0;
}

// True when the current field, as far as it is kept, begins with the record type.
bool RecordReader::CurrentFieldStartsRecord() const {
  const std::size_t kept = used_ - fieldStart_;
  return fieldDropped_ == 0 &&
         StartsWithRecordType(std::string_view(buffer_.data() + fieldStart_, kept));
}

// Where the record type begins inside the current field, past its first
// byte, as an index into the bytes kept of it; kNoType when it does not.
std::size_t RecordReader::RecordTypeInsideCurrentField() const {
  const std::size_t kept = used_ - fieldStart_;
  const std::size_t from = fieldDropped_ > 0 ? 0 : 1;
  if (kept < kRecordTypeSize + from) return kNoType;
  const char* field = buffer_.data() + fieldStart_;
  const char* last = field + kept - kRecordTypeSize;  // the last place the type could begin
  // The "R" of "RMC" comes two bytes into the type.
  for (const char* p = field + from + 2; p <= last + 2; ++p) {
    p = static_cast<const char*>(std::memchr(p, 'R', static_cast<std::size_t>(last + 2 - p) + 1));
    if (p == nullptr) return kNoType;
    if (StartsWithRecordType(std::string_view(p - 2, kRecordTypeSize)))
      return static_cast<std::size_t>(p - 2 - field);
  }
  return kNoType;
}

// The record type turns up in the current field, at index `at` of its kept
// bytes: the log was cut there (the monitor stopped in the middle of a
// record) and a new record begins. Ends what came before at that point; the
// current field then begins with the type, and every byte of it is kept.
void RecordReader::SplitCurrentField(std::size_t at) {
  const std::uint64_t cut = fieldDropped_ + at;  // bytes of the field before the type
  if (inRecord_) {
    EmitRecord(true, fieldOffset_ + cut);
  } else {
    if (garbageLength_ == 0) garbageOffset_ = fieldOffset_;
    garbageLength_ += cut;
    FlushGarbage();
  }
  DropFieldsBeforeCurrent();
  std::memmove(buffer_.data(), buffer_.data() + at, used_ - at);
  used_ -= at;
  fieldOffset_ += cut;
  fieldLength_ -= cut;
  fieldDropped_ = 0;
  fieldTruncated_ = false;
}

// Handles a field that its ";" has just ended.
void RecordReader::EndField() {
  if (!CurrentFieldStartsRecord()) {
    if (const std::size_t at = RecordTypeInsideCurrentField(); at != kNoType) SplitCurrentField(at);
  }
  if (CurrentFieldStartsRecord()) {
    if (inRecord_) {
      EmitRecord(false, fieldOffset_);
    } else {
      FlushGarbage();
    }
    StartRecord();
  } else if (inRecord_) {
    if (!runaway_ && (fieldTruncated_ || fieldCount_ == kMaxFields || used_ >= kMaxRecordBytes))
      runaway_ = true;
    if (runaway_) {
      used_ = 0;
      fieldCount_ = 0;
    } else {
      fields_[fieldCount_++] = std::string_view(buffer_.data() + fieldStart_, used_ - fieldStart_);
      buffer_[used_++] = ';';
    }
  } else {
    if (garbageLength_ == 0) garbageOffset_ = fieldOffset_;
    garbageLength_ += fieldLength_ + 1;
    used_ = 0;
  }
  fieldStart_ = used_;
  fieldOffset_ = position_;
  fieldLength_ = 0;
  fieldDropped_ = 0;
  fieldTruncated_ = false;
}

// Makes the current, just ended field the type field of a new record.
void RecordReader::StartRecord() {
  DropFieldsBeforeCurrent();
  inRecord_ = true;
  recordOffset_ = fieldOffset_;
  runaway_ = fieldTruncated_ || used_ >= kMaxRecordBytes;
  if (runaway_) {
    used_ = 0;
    return;
  }
  fields_[0] = std::string_view(buffer_.data(), used_);
  fieldCount_ = 1;
  buffer_[used_++] = ';';
}

// Reports the record in progress, which ends at input offset `end`; its
// complete fields end where the current field begins.
void RecordReader::EmitRecord(bool cutOff, std::uint64_t end) {
  if (runaway_) {
    sink_.OnRunaway(recordOffset_, end - recordOffset_);
  } else {
    Record record;
    record.offset = recordOffset_;
    record.text = std::string_view(buffer_.data(), fieldStart_);
    record.fields = std::span<const std::string_view>(fields_.data(), fieldCount_);
    record.cutOff = cutOff;
    sink_.OnRecord(record);
  }
  inRecord_ = false;
  runaway_ = false;
}

void RecordReader::FlushGarbage() {
  if (garbageLength_ > 0) sink_.OnGarbage(garbageOffset_, garbageLength_);
  garbageLength_ = 0;
}

void RecordReader::Finish() {
  if (fieldLength_ > 0 && !CurrentFieldStartsRecord()) {
    if (const std::size_t at = RecordTypeInsideCurrentField(); at != kNoType) SplitCurrentField(at);
  }
  if (fieldLength_ > 0) {
    // The input ends inside a field. When that field is (or may be the
    // beginning of) a record type, a new record was cut off in its first
    // field; otherwise the record in progress was cut off.
    const std::string_view kept(buffer_.data() + fieldStart_, used_ - fieldStart_);
    const bool newRecord =
        CurrentFieldStartsRecord() ||
        (fieldDropped_ == 0 && kept.size() < kRecordTypeSize && MayBeginRecordType(kept));
    if (newRecord) {
      if (inRecord_) {
        EmitRecord(false, fieldOffset_);
      } else {
        FlushGarbage();
      }
      DropFieldsBeforeCurrent();
      inRecord_ = true;
      recordOffset_ = fieldOffset_;
      runaway_ = fieldTruncated_;
      EmitRecord(true, position_);
    } else if (inRecord_) {
      if (fieldTruncated_) runaway_ = true;
      EmitRecord(true, position_);
    } else {
      if (garbageLength_ == 0) garbageOffset_ = fieldOffset_;
      garbageLength_ += fieldLength_;
    }
  } else if (inRecord_) {
    EmitRecord(false, position_);
  }
  FlushGarbage();

  used_ = 0;
  fieldStart_ = 0;
  fieldCount_ = 0;
  position_ = 0;
  fieldOffset_ = 0;
  fieldLength_ = 0;
  fieldDropped_ = 0;
  fieldTruncated_ = false;
  inRecord_ = false;
  runaway_ = false;
}

}  // namespace fileout2gpx
