// What the command line chose for a run, handed by main() to the shell.
// Without options the program watches GPRMC at 4800 baud and ends when the
// port goes away.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace app {

// The line speed without --speed, in baud.
inline constexpr long kDefaultSpeed = 4800;
// Options::speed for --speed auto: the speed is hunted for.
inline constexpr long kHuntSpeed = 0;
// The standard rates --speed takes, slowest first.
inline constexpr std::array<long, 11> kStandardSpeeds = {
    1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// The talker whose RMC sentences are shown without --talker.
inline constexpr std::string_view kDefaultTalker = "GP";

struct Options {
  // The talker whose RMC sentences are shown and logged: two upper-case
  // letters, or empty for any talker (--talker any).
  std::string talker = std::string(kDefaultTalker);
  // The line speed in baud, 8N1; kHuntSpeed to find it (--speed auto).
  long speed = kDefaultSpeed;
  // Whether a port that goes away is waited for and opened again.
  bool reconnect = false;

  bool AnyTalker() const { return talker.empty(); }
  bool HuntsSpeed() const { return speed == kHuntSpeed; }
  bool operator==(const Options&) const = default;
};

}  // namespace app
