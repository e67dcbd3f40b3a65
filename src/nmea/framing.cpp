#include "nmea/framing.h"

#include <string_view>
#include <utility>

#include "nmea/checksum.h"

namespace nmea {
namespace {

constexpr int kProgressRow = 22, kProgressColumn = 42;
constexpr std::string_view kProgressText = "Receive data at 4800 8N1 in progress";
constexpr int kActivityRow = 21, kActivityLabelColumn = 42, kActivityCharColumn = 59;
constexpr std::string_view kActivityLabel = "Port activity-->";
constexpr int kErrorRow = 11, kErrorColumn = 50;
constexpr std::string_view kErrorText = "-->Errore nel trasferimento seriale";

// "$", carriage return and at least three more: "*" and the checksum pair.
constexpr std::size_t kShortestSentence = 5;

}  // namespace

Receiver::Receiver(platform::Console& console, platform::SerialPort& port, FramingState& framing,
                   VerifiedSentence verifiedSentence)
    : console_(console),
      port_(port),
      framing_(framing),
      verifiedSentence_(std::move(verifiedSentence)) {
  framing_.buffer.reserve(kMaxSentence + 1);
}

void Receiver::ReceiveHandler() {
  console_.MoveCursor(kProgressRow, kProgressColumn);
  console_.WriteText(kProgressText, true);
  labelShown_ = false;
  while (port_.InputPending()) Receive(port_.ReadChar());
}

void Receiver::Receive(char c) {
  // Nothing but this line writes row 21, so once a run has put the label
  // there, writing it again for every further character changes nothing.
  if (!labelShown_) {
    console_.MoveCursor(kActivityRow, kActivityLabelColumn);
    console_.WriteText(kActivityLabel, true);
    labelShown_ = true;
  }
  console_.MoveCursor(kActivityRow, kActivityCharColumn);
  console_.WriteText(std::string_view(&c, 1), true);

  auto& f = framing_;
  if (c == '$') {
    f.started = 1;
    f.complete = 0;
    f.buffer.clear();
  } else if (c == '\n' && f.started == 1) {
    f.complete = 1;
  }
  if (f.started != 1) return;
  if (f.complete == 0) {
    f.buffer.push_back(c);
    if (f.buffer.size() > kMaxSentence) {
      f.started = 0;
      f.complete = 0;
      f.buffer.clear();
    }
    return;
  }
  Complete();
  f.started = 0;
  f.complete = 0;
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
