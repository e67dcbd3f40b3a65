// The command line of nmeasim.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nmeasim/generator.h"

namespace nmeasim {

// A command line that cannot be used; main() prints it and exits with 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct Options {
  Scenario scenario;           // startTime 0 here when startFromClock
  bool startFromClock = true;  // no --start: the burst times follow the clock
  bool seedGiven = false;
  std::optional<std::string> replay;  // --replay FILE
  bool loop = false;                  // --loop
  bool crlf = false;                  // --crlf: the capture's line ends made CR LF
  std::optional<std::string> device;  // --device PATH ("-" = standard output)
  std::optional<std::string> tcp;     // --tcp [HOST:]PORT: serve the stream over TCP
  std::optional<std::string> udp;     // --udp HOST:PORT: send it as UDP datagrams
  double rate = 1.0;                  // multiple of the line rate; 0 = as fast as possible
  // --baud: the speed the simulated receiver sends at. While the other side's
  // line is at another speed it reads framing garbage (line_speed.h).
  long baud = 4800;
  bool baudGiven = false;
  std::int64_t count = 0;        // --count N bursts (or replay passes); 0 = no limit
  std::vector<std::string> run;  // --run PROGRAM [ARGS...]
  double replug = 0;             // --replug SECONDS: 0 = the port stays
  double unplugged = 1.0;        // --unplugged SECONDS: how long it stays away
  bool help = false;
  bool version = false;
};

// The slowest pace besides 0 (as fast as possible): one simulated second in
// 1000, one character every two seconds or so. Slower ones would make times
// that do not fit the clock's nanoseconds.
inline constexpr double kMinRate = 0.001;
inline constexpr double kMaxRate = 1000.0;
// --replug and --unplugged, in seconds.
inline constexpr double kMinReplug = 0.5;
inline constexpr double kMaxReplug = 86400.0;
inline constexpr double kMinUnplugged = 0.1;

// Reads the arguments after the program name, with getopt_long: long options
// take their value as the next argument or after "=", and may be shortened
// to any unambiguous beginning; short ones may be bundled; "--" ends the
// options. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// "YYYY-MM-DDTHH:MM:SS" (or a blank for the T, "Z" allowed at the end) as UTC
// seconds since 1970. Throws UsageError.
std::int64_t ParseStartTime(const std::string& text);

// The text of --help.
std::string HelpText();

// The project's version.
std::string VersionText();

}  // namespace nmeasim
