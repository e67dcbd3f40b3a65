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
  std::optional<std::string> device;  // --device PATH ("-" = standard output)
  double rate = 1.0;                  // multiple of the line rate; 0 = as fast as possible
  std::int64_t count = 0;             // --count N bursts (or replay passes); 0 = no limit
  std::vector<std::string> run;       // --run PROGRAM [ARGS...]
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& args);

// "YYYY-MM-DDTHH:MM:SS" (or a blank for the T, "Z" allowed at the end) as UTC
// seconds since 1970. Throws UsageError.
std::int64_t ParseStartTime(const std::string& text);

// The text of --help.
std::string HelpText();

// The project's version.
std::string VersionText();

}  // namespace nmeasim
