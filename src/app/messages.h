// What the program says on its standard streams, the same on every platform:
// the command line it takes and the report after a device failure. Each
// platform's main() prints these lines its own way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"

namespace app {

// What the command line asks for. The program takes no options but these.
enum class Command {
  kRun,         // no argument
  kHelp,        // -h or --help
  kVersion,     // --version
  kUsageError,  // anything else: the usage on standard error, exit status 2
};
Command ReadCommandLine(int argc, const char* const* argv);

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
