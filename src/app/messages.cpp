#include "app/messages.h"

namespace app {
namespace {

constexpr std::string_view kProgram = "nmeawatch: ";

// A screen row for standard error: only printable ASCII goes to the user's
// terminal.
std::string Printable(const std::string& row) {
  std::string out;
  for (const char c : row) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return out;
}

}  // namespace

Command ReadCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return Command::kRun;
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "-h" || option == "--help") return Command::kHelp;
    if (option == "--version") return Command::kVersion;
  }
  return Command::kUsageError;
}

std::string UsageText(std::string_view manual) {
  return "usage: nmeawatch\n"
         "Watches the NMEA 0183 stream of a GPS receiver on a serial port: asks for the\n"
         "port, shows the GPRMC fix and appends each valid fix to FILEOUT.TXT in the\n"
         "current directory. Keys: Esc ends, F1 turns saving on and off, F2 shows\n"
         "the saving state. A receiver on the network is answered tcp:HOST:PORT (a raw\n"
         "NMEA stream), gpsd, gpsd:HOST[:PORT] (through gpsd, port 2947 by default) or\n"
         "udp:[ADDRESS:]PORT (NMEA datagrams). See " +
         std::string(manual) +
         ".\n"
         "\n"
         "  -h, --help     print this and exit\n"
         "      --version  print the version and exit\n";
}

std::string VersionText() {
  return "nmeawatch " NMEAWATCH_VERSION "\n";
}

std::vector<std::string> FailureReport(const Outcome& outcome) {
  std::vector<std::string> lines;
  if (outcome.ending != Ending::kDeviceFailure) return lines;
  lines.push_back(std::string(kProgram) + outcome.message);
  if (!outcome.lastFix.empty()) {
    lines.push_back(std::string(kProgram) + "the last fix on the screen:");
    for (const std::string& row : outcome.lastFix) lines.push_back("  " + Printable(row));
  }
  if (outcome.connectionLost)
    lines.push_back(std::string(kProgram) +
                    "check that the receiver's server (gpsd, the multiplexer) still runs and "
                    "the network, and start nmeawatch again");
  else if (outcome.portLost)
    lines.push_back(std::string(kProgram) +
                    "plug the receiver back in (or check its cable) and start nmeawatch again");
  return lines;
}

}  // namespace app
