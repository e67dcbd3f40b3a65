// Finding the receiver's speed (--speed auto).
//
// How this works: the line is set to each rate of kHuntOrder in turn and
// listened to for kHuntStepTime. What arrives is framed as reception frames
// it ("$" to the line feed, "*", two upper-case checksum digits and the
// carriage return before it); at a wrong speed a UART reads framing garbage
// in which a sentence with a good checksum is as good as never found. The
// hunt settles on the first speed at which kSentencesToSettle such sentences
// arrive; one alone gets the speed one more step (a receiver that sends one
// short sentence a second). A full round with nothing starts the next round.
// The hunt decides only: the shell sets the line's speed, keeps the time and
// shows where the hunt is; the bytes the hunt looks at are never shown as a
// fix or logged.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// 4800 first, the NMEA 0183 rate and this program's default; then the
// defaults of today's modules, commonest first: 9600 (u-blox NEO-6M and M8,
// most USB pucks), 38400 (u-blox F9P), 115200 (receivers set for 5 to 10
// fixes a second); then the rest of the standard rates.
inline constexpr std::array<long, 9> kHuntOrder = {4800,  9600,   38400,  115200, 19200,
                                                   57600, 230400, 460800, 921600};
// Long enough for a receiver that sends once a second: a step that begins
// just after a burst still sees the next one whole.
inline constexpr std::chrono::milliseconds kHuntStepTime{1500};
// Sentences with good checksums, at one speed, that settle the hunt.
inline constexpr int kSentencesToSettle = 2;

class SpeedHunt {
 public:
  enum class Turn {
    kStay,       // go on listening at Speed()
    kNextSpeed,  // set the line to Speed(), the next of the round
    kRoundOver,  // a round found nothing; set the line to Speed(), the first again
    kSettled,    // the receiver speaks at Speed(): keep it
  };

  // The speed to listen at now.
  long Speed() const { return kHuntOrder[index_]; }
  // The round under way, 1 for the first.
  int Round() const { return round_; }
  bool Settled() const { return settled_; }

  // Takes bytes received at Speed() since it was set. kSettled when they
  // complete the sentences that settle it; `used` then says how many of the
  // bytes led up to the settling sentence's line feed (the rest are the
  // receiver's next ones). kStay otherwise, all of them used.
  Turn Receive(std::string_view bytes, std::size_t& used);
  // kHuntStepTime has passed since Speed() was set.
  Turn StepOver();

 private:
  // Starts listening afresh: nothing collected, nothing verified.
  void Listen();
  void Sentence();

  std::size_t index_ = 0;
  int round_ = 1;
  bool settled_ = false;
  bool extended_ = false;  // this speed has had its one more step
  int verified_ = 0;
  bool collecting_ = false;
  std::string buffer_;  // after "$", up to the line feed
};

}  // namespace app
