// What the program says on its standard streams, the same on every platform:
// the command line it takes and the report after a device failure. Each
// platform's main() prints these lines its own way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/shell.h"

namespace app {

// What the command line asks for.
enum class Command {
  kRun,         // run, with the options read
  kHelp,        // -h or --help
  kVersion,     // --version
  kUsageError,  // anything else: the problem and the usage on standard error, exit status 2
};

struct CommandLine {
  Command command = Command::kRun;
  Options options;      // for kRun
  std::string problem;  // for kUsageError: what is wrong, naming the argument
};

// Reads the arguments as getopt_long does, but with option names written
// whole: a long option takes its value after "=" or as the next argument
// (--speed=9600, --speed 9600), the last of a repeated option counts, and
// "--" ends the options. The program takes no other arguments (it asks for
// the port when it starts).
//
//   --talker any|XX   the talker whose RMC is shown (two letters, GP by default)
//   --speed N|auto    the line speed, one of kStandardSpeeds, or hunted for
//   --reconnect       wait for a port that went away and open it again
CommandLine ReadCommandLine(int argc, const char* const* argv);

// The usage, ending in a line feed; `manual` names where the rest is told.
std::string UsageText(std::string_view manual);
// "nmeawatch <version>" and a line feed.
std::string VersionText();

// The lines for standard error after a device failure, without line ends:
// the message, then the fix the screen showed (only printable ASCII: bytes
// from the serial line may be in it), and what to do when the receiver went
// away. Nothing for any other ending.
std::vector<std::string> FailureReport(const Outcome& outcome);

}  // namespace app
