#include "nmea/framing.h"

#include <string_view>
#include <utility>

#include "nmea/checksum.h"

namespace nmea {
namespace {

constexpr int kProgressRow = 22, kProgressColumn = 42;
constexpr int kActivityRow = 21, kActivityLabelColumn = 42, kActivityCharColumn = 59;
constexpr std::string_view kActivityLabel = "Port activity-->";
constexpr int kErrorRow = 11, kErrorColumn = 50;
constexpr std::string_view kErrorText = "-->Errore nel trasferimento seriale";

// "$", carriage return and at least three more: "*" and the checksum pair.
constexpr std::size_t kShortestSentence = 5;

// The position of the first "$" or line feed in `block` from `at` on, or the
// block's size. Two searches for one character each, which the C library
// does many bytes at a time: the line feed ends the sentence, and a "$"
// before it is rare.
std::size_t NextMark(std::string_view block, std::size_t at) {
  std::size_t stop = block.find('\n', at);
  if (stop == std::string_view::npos) stop = block.size();
  const std::size_t dollar = block.substr(0, stop).find('$', at);
  return dollar == std::string_view::npos ? stop : dollar;
}

}  // namespace

std::string ProgressLine(long baud) {
  return "Receive data at " + std::to_string(baud) + " 8N1 in progress";
}

Receiver::Receiver(platform::Console& console, platform::ByteSource& port, FramingState& framing,
                   VerifiedSentence verifiedSentence)
    : console_(console),
      port_(port),
      framing_(framing),
      verifiedSentence_(std::move(verifiedSentence)),
      progressLine_(ProgressLine(kLineSpeed)) {
  framing_.buffer.reserve(kMaxSentence + 1);
}

void Receiver::ReceiveHandler() {
  console_.MoveCursor(kProgressRow, kProgressColumn);
  console_.WriteText(progressLine_, true);
  labelShown_ = false;
  while (port_.InputPending()) {
    const std::string_view block = port_.Waiting();
    if (block.empty()) {
      // A port that serves one character at a time.
      const char c = port_.ReadChar();
      ReceiveBlock(std::string_view(&c, 1));
      continue;
    }
    ReceiveBlock(block);
    port_.Consume(block.size());
  }
}

void Receiver::PortLost() {
  framing_.started = 0;
  framing_.complete = 0;
  framing_.buffer.clear();
  receivedChecksum_.clear();
}

void Receiver::Echo(char c) {
  // Nothing but this line writes row 21, so once a run has put the label
  // there, writing it again for every further character changes nothing.
  if (!labelShown_) {
    console_.MoveCursor(kActivityRow, kActivityLabelColumn);
    console_.WriteText(kActivityLabel, true);
    labelShown_ = true;
  }
  console_.MoveCursor(kActivityRow, kActivityCharColumn);
  console_.WriteText(std::string_view(&c, 1), true);
}

// Each character is echoed on row 21, column 59, which only the next one
// overwrites: within a block only the last echo can be seen, and the echo of
// a line feed that completes a sentence, made before the sentence is handed
// on (its handler may bring the screen up to date). Between those the block
// is searched for "$" and the line feed instead of being taken a character
// at a time:
//   idle: everything up to the next "$" is only echoed;
//   collecting: everything up to the next "$" or line feed is appended, and
//   a sentence that grows past kMaxSentence is dropped at the character that
//   makes it too long, after which the block is idle again.
void Receiver::ReceiveBlock(std::string_view block) {
  auto& f = framing_;
  std::size_t at = 0;
  const std::size_t size = block.size();
  while (at < size) {
    if (f.started != 1) {
      const std::size_t dollar = block.find('$', at);
      if (dollar == std::string_view::npos) break;
      at = dollar;
    }
    const char c = block[at];
    if (c == '$') {
      f.started = 1;
      f.complete = 0;
      f.buffer.assign(1, '$');
      ++at;
      continue;
    }
    if (c == '\n') {  // started: a line feed while idle was skipped above
      f.complete = 1;
      Echo(c);
      Complete();
      f.started = 0;
      f.complete = 0;
      ++at;
      continue;
    }
    // Collecting: the run of characters up to the next "$" or line feed.
    const std::size_t stop = NextMark(block, at);
    const std::size_t room = kMaxSentence - f.buffer.size();  // buffer never passes the bound
    const std::size_t run = stop - at;
    if (run <= room) {
      f.buffer.append(block.data() + at, run);
      at = stop;
    } else {
      // The character after the room is the one that makes it too long.
      f.started = 0;
      f.complete = 0;
      f.buffer.clear();
      at += room + 1;
    }
  }
  if (size > 0) Echo(block[size - 1]);
}

void Receiver::Complete() {
  auto& buffer = framing_.buffer;
  bool matches = false;
  if (buffer.size() >= kShortestSentence) {
    buffer.pop_back();   // the carriage return
    buffer.erase(0, 1);  // the "$"
    receivedChecksum_.assign(buffer, buffer.size() - 2, 2);
    buffer.resize(buffer.size() - 3);  // "*" and the checksum pair
    matches = ChecksumText(ComputeChecksum(buffer)) == receivedChecksum_;
  } else {
    // Too short to hold "*", a checksum and the carriage return: nothing can
    // be trimmed, and it is reported like a checksum that does not match.
    buffer.clear();
  }
  if (!matches) {
    ++transferErrors;
    console_.MoveCursor(kErrorRow, kErrorColumn);
    console_.WriteText(kErrorText, true);
    return;
  }
  ++verified;
  if (verifiedSentence_) verifiedSentence_(framing_);
}

}  // namespace nmea
