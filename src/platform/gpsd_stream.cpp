/*
 * Filters gpsd's JSON lines out of received bytes in place, keeping its state between calls so a
 * line may be split across reads.
 */
#include "platform/gpsd_stream.h"

namespace platform {
namespace {

// These are 16 bytes, so NoteJsonByte decides on the 17th.
constexpr std::string_view kWatchClass = "{\"class\":\"WATCH\"";

}  // namespace

void GpsdStream::NoteJsonByte(char c) {
  if (head_.size() >= kClassBytes) return;
  head_.push_back(c);
  // The class's closing quote, then the next member or the object's end.
  if (head_.size() == kWatchClass.size() + 1 && head_.starts_with(kWatchClass) &&
      (c == ',' || c == '}'))
    watching_ = true;
}

std::size_t GpsdStream::Take(char* bytes, std::size_t size) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (line_ == Line::kStart) {
      if (c == '{') {
        line_ = Line::kJson;
        head_.clear();
        ++jsonLines_;
      } else {
        line_ = Line::kNmea;
      }
    }
    if (line_ == Line::kJson) {
      NoteJsonByte(c);
    } else {
      // kept never passes i, so no unread byte is overwritten.
      bytes[kept++] = c;
    }
    if (c == '\n') line_ = Line::kStart;
  }
  return kept;
}

}  // namespace platform
