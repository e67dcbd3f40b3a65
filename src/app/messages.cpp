/*
 * Turns the argument vector into a CommandLine and an Outcome into lines of text; nothing here
 * prints or exits. Parsing is one pass that looks each name up in a table, checks its value and
 * stops at the first problem, whose message becomes the result. Arguments are quoted with escapes
 * and screen rows are filtered before they enter a message.
 */
#include "app/messages.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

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

constexpr std::string_view kSeeHelp = " (see nmeawatch --help)";
// Arguments longer than this are cut in messages.
constexpr std::size_t kLongestQuoted = 40;

// An argument in double quotes for a message: printable ASCII as it is, any
// other byte as \xNN, cut to kLongestQuoted characters with "...".
std::string Quoted(std::string_view arg) {
  std::string out = "\"";
  // The limit counts bytes of the argument, not of the result: 40 control bytes give 160
  // characters between the quotes.
  const std::size_t shown = std::min(arg.size(), kLongestQuoted);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(arg[i]);
    // A backslash is escaped too, as \x5c, so that a typed \x41 is not taken for an escape made
    // here.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(static_cast<char>(byte));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  if (shown < arg.size()) out += "...";
  return out + "\"";
}

enum class OptionCode { kHelp, kVersion, kTalker, kSpeed, kReconnect };
// A row of the option table. takesValue decides whether the parser fetches a value before it
// switches on code, so a new option needs a row here and a case there.
struct LongOption {
  std::string_view name;
  bool takesValue;
  OptionCode code;
};
constexpr LongOption kLongOptions[] = {
    {"--help", false, OptionCode::kHelp},           {"--version", false, OptionCode::kVersion},
    {"--talker", true, OptionCode::kTalker},        {"--speed", true, OptionCode::kSpeed},
    {"--reconnect", false, OptionCode::kReconnect},
};

const LongOption* Find(std::string_view name) {
  for (const LongOption& o : kLongOptions)
    if (o.name == name) return &o;
  return nullptr;
}

// The one option that `name` begins, when there is one: a shortened name
// (as getopt_long would take) is refused, but the message says what it
// stands for.
const LongOption* Completion(std::string_view name) {
  const LongOption* found = nullptr;
  // A bare "--", as left from "--=x", begins every name and so points to none.
  if (name.size() <= 2) return nullptr;
  for (const LongOption& o : kLongOptions) {
    if (o.name.substr(0, name.size()) != name) continue;
    if (found) return nullptr;
    found = &o;
  }
  return found;
}

// The standard speeds, separated by `separator`.
std::string SpeedList(std::string_view separator) {
  std::string list;
  for (const long speed : kStandardSpeeds) {
    if (!list.empty()) list += separator;
    list += std::to_string(speed);
  }
  return list;
}

// Takes the value of --talker; what is wrong with it, or nothing.
std::string TakeTalker(std::string_view value, Options& options) {
  if (value == "any") {
    // Empty is how Options stands for any talker. The word is matched in lower case only: "ANY"
    // falls through and is refused for its three letters.
    options.talker.clear();
    return {};
  }
  const bool letters = value.size() == 2 && std::all_of(value.begin(), value.end(), [](char c) {
                         return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                       });
  if (!letters)
    return "--talker " + Quoted(value) +
           " names no talker: give its two letters (GP, GN, GL, GA, GB, BD, ...) or any";
  // Cleared first because the default, or the value of an earlier --talker, is still in it; "gn"
  // is then stored as "GN", the upper case Options calls for.
  options.talker.clear();
  for (const char c : value)
    options.talker.push_back(static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c));
  return {};
}

// Takes the value of --speed; what is wrong with it, or nothing.
std::string TakeSpeed(std::string_view value, Options& options) {
  if (value == "auto") {
    options.speed = kHuntSpeed;
    return {};
  }
  long speed = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
  // The whole value must be the number: "9600x" stops short of the end, a value too large for long
  // sets ec, and from_chars takes no leading blank or plus sign.
  const bool number = !value.empty() && ec == std::errc{} && end == value.data() + value.size();
  // A typed 0 parses but is not in the list, so kHuntSpeed is reached only through "auto".
  if (!number ||
      std::find(kStandardSpeeds.begin(), kStandardSpeeds.end(), speed) == kStandardSpeeds.end())
    return "--speed " + Quoted(value) + " is not a speed this program sets: it takes " +
           SpeedList(", ") + " or auto";
  options.speed = speed;
  return {};
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  const auto refuse = [&line](std::string problem) {
    line.command = Command::kUsageError;
    line.problem = std::move(problem);
    return line;
  };
  // Only noted in the loop and acted on after it, so a bad argument that follows --help is still
  // refused.
  bool help = false, version = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      // Steps past "--" itself: alone at the end it leaves i at argc and the program runs, while a
      // word after it is reported as unexpected.
      ++i;
      break;
    }
    if (arg == "-h") {
      help = true;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // not an option
    if (arg[1] != '-') return refuse("unknown option " + Quoted(arg) + std::string(kSeeHelp));

    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const LongOption* option = Find(name);
    if (!option) {
      const LongOption* meant = Completion(name);
      return refuse("unknown option " + Quoted(name) +
                    (meant ? ": options are written whole (" + std::string(meant->name) + ")"
                           : std::string(kSeeHelp)));
    }
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      if (!option->takesValue) return refuse(std::string(name) + " takes no value");
      value = arg.substr(equals + 1);
    } else if (option->takesValue) {
      if (i + 1 >= argc) return refuse(std::string(name) + " needs a value");
      // The next argument is taken whatever it looks like: "--speed --help" hands "--help" to
      // TakeSpeed, which refuses it.
      value = argv[++i];
    }
    std::string problem;
    // An option that takes a value has one by now, or the call has returned; that is what lets the
    // talker and speed cases dereference value.
    switch (option->code) {
      case OptionCode::kHelp:
        help = true;
        break;
      case OptionCode::kVersion:
        version = true;
        break;
      case OptionCode::kTalker:
        problem = TakeTalker(*value, line.options);
        break;
      case OptionCode::kSpeed:
        problem = TakeSpeed(*value, line.options);
        break;
      case OptionCode::kReconnect:
        line.options.reconnect = true;
        break;
    }
    if (!problem.empty()) return refuse(std::move(problem));
  }
  // Arguments are left only when the loop broke off: at a plain word, at a lone "-" or after "--".
  if (i < argc)
    return refuse("unexpected argument " + Quoted(argv[i]) +
                  ": nmeawatch takes options only, and asks for the port when it starts");
  if (help && version) return refuse("--help and --version go alone");
  if (help) line.command = Command::kHelp;
  if (version) line.command = Command::kVersion;
  return line;
}

std::string UsageText(std::string_view manual) {
  // The speeds are written out by hand here, not taken from kStandardSpeeds, so a change to that
  // list must be made in this text as well.
  return "usage: nmeawatch [--talker any|XX] [--speed N|auto] [--reconnect]\n"
         "Watches the NMEA 0183 stream of a GPS receiver on a serial port: asks for the\n"
         "port, shows the GPRMC fix and appends each valid fix to FILEOUT.TXT in the\n"
         "current directory. Keys: Esc ends, F1 turns saving on and off, F2 shows\n"
         "the saving state. A receiver on the network is answered tcp:HOST:PORT (a raw\n"
         "NMEA stream), gpsd, gpsd:HOST[:PORT] (through gpsd, port 2947 by default) or\n"
         "udp:[ADDRESS:]PORT (NMEA datagrams). See " +
         std::string(manual) +
         ".\n"
         "\n"
         "      --talker XX    show and log the RMC sentences of talker XX (GP by\n"
         "                     default; GN, GL, GA, GB, BD, ...); any: of every talker\n"
         "      --speed N      the line at N baud, 8N1 (4800 by default): 1200, 2400,\n"
         "                     4800, 9600, 19200, 38400, 57600, 115200, 230400,\n"
         "                     460800 or 921600\n"
         "      --speed auto   find the receiver's speed: try the common rates in turn\n"
         "                     until sentences with good checksums arrive\n"
         "      --reconnect    when the port goes away (a receiver unplugged), keep the\n"
         "                     screen, say so on row 20 and open the same port again\n"
         "                     about once a second until it is back (Esc quits)\n"
         "  -h, --help         print this and exit\n"
         "      --version      print the version and exit\n"
         "A value follows its option after '=' or as the next argument (--speed=9600,\n"
         "--speed 9600).\n";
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
  // The connection is tested first, so its advice wins when both flags are set; a failure with
  // neither flag gets no advice.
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
