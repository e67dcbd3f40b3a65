/*
 * Takes what the reader finds and passes it on: a usable record to the writer as a point, trouble
 * to the diagnostics as a warning with its byte offset. BeginInput must come before an input's
 * bytes, because warnings take their name from it. The counts run on across inputs, so Summary
 * covers the whole track.
 */
#include "converter.h"

namespace fileout2gpx {

namespace {

std::string Plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

void Converter::BeginInput(std::string_view name) {
  inputName_ = name;
}

void Converter::Warn(std::uint64_t offset, std::string_view text) {
  message_ = inputName_;
  message_ += ": byte ";
  message_ += std::to_string(offset);
  message_ += ": ";
  message_ += text;
  diagnostics_.Warn(message_);
}

void Converter::OnRecord(const Record& record) {
  if (!DecodeFix(record, fix_, reason_)) {
    ++skipped_;
    Warn(record.offset, "record skipped: " + reason_);
    return;
  }
  if (record.cutOff)
    Warn(record.offset, "record cut off; its " + std::to_string(record.fields.size()) +
                            " complete fields are used");
  // Notes tell of optional values left out; the point is still written and counts as written.
  if (!fix_.notes.empty()) Warn(record.offset, fix_.notes);
  writer_.AddPoint(fix_, record);
  ++written_;
}

void Converter::OnRunaway(std::uint64_t offset, std::uint64_t length) {
  ++skipped_;
  Warn(offset, "record skipped: " + Plural(length, "byte", "bytes") +
                   " without the start of a new record (more than " +
                   std::to_string(kMaxRecordBytes) + " bytes or " + std::to_string(kMaxFields) +
                   " fields)");
}

// Stray bytes are not a record, so they don't add to skipped_.
void Converter::OnGarbage(std::uint64_t offset, std::uint64_t length) {
  Warn(offset, Plural(length, "byte", "bytes") + " ignored: not part of any record");
}

std::string Converter::Summary() const {
  return Plural(written_, "record", "records") + " written, " + std::to_string(skipped_) +
         " skipped";
}

}  // namespace fileout2gpx
