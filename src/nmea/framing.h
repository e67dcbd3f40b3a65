// Reception: every character the port delivers is echoed on the activity line
// and framed into sentences that run from "$" to the line feed.
//
//   $GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62<CR><LF>
//
// On the line feed the collected text is trimmed to its body (between "$" and
// "*") and the two checksum characters; a body whose checksum matches goes on
// to the sentence handler, a mismatch shows the transfer-error message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/byte_source.h"
#include "platform/console.h"

namespace nmea {

// A sentence longer than this is dropped while it is being collected.
inline constexpr std::size_t kMaxSentence = 220;

struct FramingState {
  // While collecting: "$" and everything after it. Once complete: the body.
  std::string buffer;
  std::int16_t started = 0;   // 1: a "$" came and a sentence is being collected
  std::int16_t complete = 0;  // 1: a line feed ended it and buffer holds the body
};

// The line speed the progress line names unless told otherwise.
inline constexpr long kLineSpeed = 4800;
// "Receive data at <baud> 8N1 in progress": the progress line of a line at
// that speed.
std::string ProgressLine(long baud);

// Runs for every sentence whose checksum matched, with the state complete and
// its buffer holding the sentence body (between "$" and "*").
using VerifiedSentence = std::function<void(const FramingState&)>;

class Receiver {
 public:
  // `framing` is the program's framing state; it must outlive the receiver.
  Receiver(platform::Console& console, platform::ByteSource& port, FramingState& framing,
           VerifiedSentence verifiedSentence);

  // Run by the port's data notification: reads every waiting character, a
  // block at a time, with the same result as reading them one by one.
  void ReceiveHandler();

  // The port went away: a sentence being collected is dropped, whatever
  // comes after it, and the state is idle as at start-up (buffer empty).
  void PortLost();

  const FramingState& Framing() const { return framing_; }

  // What each run writes on row 22 from column 42 before it reads (the
  // progress line), ProgressLine(kLineSpeed) until set.
  void SetProgressLine(std::string text) { progressLine_ = std::move(text); }
  const std::string& ProgressText() const { return progressLine_; }

  // Counts kept for tests and benchmarks.
  std::uint64_t verified = 0;
  std::uint64_t transferErrors = 0;

 private:
  // Handles the characters of one block in order.
  void ReceiveBlock(std::string_view block);
  // Puts `c` on the activity line, as every received character is echoed.
  void Echo(char c);
  void Complete();

  platform::Console& console_;
  platform::ByteSource& port_;
  FramingState& framing_;
  VerifiedSentence verifiedSentence_;
  std::string receivedChecksum_;
  bool labelShown_ = false;  // the activity label is on row 21 in this run
  std::string progressLine_;
};

}  // namespace nmea
