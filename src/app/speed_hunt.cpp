/*
 * Counts checksum-verified sentences at one speed: Receive() frames bytes across calls, Sentence()
 * judges each frame, and StepOver() turns the count into staying or moving on, with Listen()
 * dropping what the old speed left.
 */
#include "app/speed_hunt.h"

#include "nmea/checksum.h"
#include "nmea/framing.h"

namespace app {
namespace {

// "*", two checksum digits and the carriage return end a sentence's text.
constexpr std::size_t kTail = 4;

}  // namespace

void SpeedHunt::Listen() {
  verified_ = 0;
  extended_ = false;
  collecting_ = false;
  buffer_.clear();
}

void SpeedHunt::Sentence() {
  collecting_ = false;
  if (buffer_.size() < kTail) return;
  // For "abc*60\r" star is 3: the body "abc" gives 96, hexadecimal 60, so it counts.
  const std::size_t star = buffer_.size() - kTail;
  if (buffer_[star] != '*' || buffer_.back() != '\r') return;
  const std::string_view body(buffer_.data(), star);
  if (nmea::ChecksumText(nmea::ComputeChecksum(body)) == buffer_.substr(star + 1, 2)) ++verified_;
}

SpeedHunt::Turn SpeedHunt::Receive(std::string_view bytes, std::size_t& used) {
  used = bytes.size();
  if (settled_) return Turn::kSettled;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '$') {
      collecting_ = true;
      buffer_.clear();
    } else if (!collecting_) {
      continue;
    } else if (c == '\n') {
      Sentence();
      if (verified_ >= kSentencesToSettle) {
        settled_ = true;
        used = i + 1;
        return Turn::kSettled;
      }
    } else if (buffer_.size() + 1 >= nmea::kMaxSentence) {
      // Longer than any sentence: noise.
      collecting_ = false;
    } else {
      // The "$" is not stored, so with it at most kMaxSentence characters are held, as in
      // reception.
      buffer_.push_back(c);
    }
  }
  return Turn::kStay;
}

SpeedHunt::Turn SpeedHunt::StepOver() {
  if (settled_) return Turn::kSettled;
  // verified_ is kept, so a single further sentence in the extra step settles the hunt.
  if (verified_ > 0 && !extended_) {
    extended_ = true;
    return Turn::kStay;
  }
  Listen();
  if (++index_ < kHuntOrder.size()) return Turn::kNextSpeed;
  index_ = 0;
  ++round_;
  return Turn::kRoundOver;
}

}  // namespace app
