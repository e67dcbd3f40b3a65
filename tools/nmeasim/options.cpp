#include "nmeasim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#ifndef NMEASIM_VERSION
#define NMEASIM_VERSION "unknown"
#endif

namespace nmeasim {
namespace {

double Number(const std::string& option, const std::string& text, double low, double high) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value))
    throw UsageError(option + " needs a number, not \"" + text + "\"");
  if (value < low || value > high)
    throw UsageError(option + " " + text + " is out of range (" + std::to_string(low) + " to " +
                     std::to_string(high) + ")");
  return value;
}

long long Whole(const std::string& option, const std::string& text, long long low, long long high) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0)
    throw UsageError(option + " needs a whole number, not \"" + text + "\"");
  if (value < low || value > high)
    throw UsageError(option + " " + text + " is out of range (" + std::to_string(low) + " to " +
                     std::to_string(high) + ")");
  return value;
}

}  // namespace

std::int64_t ParseStartTime(const std::string& text) {
  std::tm t{};
  char sep = 0;
  char zone = 0;
  int used = 0;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n%c", &t.tm_year, &t.tm_mon,
                            &t.tm_mday, &sep, &t.tm_hour, &t.tm_min, &t.tm_sec, &used, &zone);
  const bool shapeOk = (n == 7 && static_cast<std::size_t>(used) == text.size()) ||
                       (n == 8 && zone == 'Z' && static_cast<std::size_t>(used) + 1 == text.size());
  if (!shapeOk || (sep != 'T' && sep != ' ') || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 ||
      t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59 || t.tm_year < 1970)
    throw UsageError("--start needs a UTC time such as 2024-05-17T09:30:00, not \"" + text + "\"");
  const int day = t.tm_mday;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const std::time_t seconds = timegm(&t);
  if (t.tm_mday != day) throw UsageError("--start names a day that does not exist: " + text);
  return static_cast<std::int64_t>(seconds);
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (name.rfind("--", 0) == 0) {
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      return args[++i];
    };
    auto flag = [&] {
      if (inlineValue) throw UsageError(name + " takes no value");
    };

    if (name == "--help" || name == "-h") {
      flag();
      o.help = true;
    } else if (name == "--version") {
      flag();
      o.version = true;
    } else if (name == "--lat") {
      o.scenario.start.latitude = Number(name, value(), -89.0, 89.0);
    } else if (name == "--lon") {
      o.scenario.start.longitude = Number(name, value(), -180.0, 180.0);
      if (o.scenario.start.longitude >= 180.0) o.scenario.start.longitude -= 360.0;
    } else if (name == "--speed") {
      o.scenario.speedKnots = Number(name, value(), 0.0, 999.9);
    } else if (name == "--course") {
      o.scenario.course = Number(name, value(), 0.0, 360.0);
    } else if (name == "--start") {
      o.scenario.startTime = ParseStartTime(value());
      o.startFromClock = false;
    } else if (name == "--replay") {
      o.replay = value();
      if (o.replay->empty()) throw UsageError("--replay needs a file name");
    } else if (name == "--loop") {
      flag();
      o.loop = true;
    } else if (name == "--device") {
      o.device = value();
      if (o.device->empty()) throw UsageError("--device needs a path");
    } else if (name == "--rate") {
      o.rate = Number(name, value(), 0.0, 1000.0);
    } else if (name == "--fast") {
      flag();
      o.rate = 0;
    } else if (name == "--count") {
      o.count = Whole(name, value(), 1, 1'000'000'000);
    } else if (name == "--bad-checksum") {
      o.scenario.badChecksumPercent = Number(name, value(), 0.0, 100.0);
    } else if (name == "--noise") {
      o.scenario.noisePercent = Number(name, value(), 0.0, 100.0);
    } else if (name == "--no-fix") {
      const std::string v = value();
      const auto colon = v.find(':');
      if (colon == std::string::npos)
        throw UsageError("--no-fix needs EVERY:LENGTH in seconds, such as 30:5, not \"" + v + "\"");
      o.scenario.noFixEvery = static_cast<int>(Whole(name, v.substr(0, colon), 1, 86400));
      o.scenario.noFixLength = static_cast<int>(Whole(name, v.substr(colon + 1), 1, 86400));
      if (o.scenario.noFixLength > o.scenario.noFixEvery)
        throw UsageError("--no-fix " + v + ": LENGTH cannot exceed EVERY");
    } else if (name == "--seed") {
      o.scenario.seed =
          static_cast<std::uint64_t>(Whole(name, value(), 0, 9'000'000'000'000'000'000LL));
      o.seedGiven = true;
    } else if (name == "--run") {
      flag();
      if (i + 1 >= args.size()) throw UsageError("--run needs a program to start");
      o.run.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else {
      throw UsageError("unknown option \"" + args[i] + "\" (see nmeasim --help)");
    }
  }
  if (o.loop && !o.replay) throw UsageError("--loop goes with --replay");
  if (o.device && *o.device == "-" && !o.run.empty())
    throw UsageError("--device - (standard output) cannot go with --run");
  return o;
}

std::string HelpText() {
  return R"(Usage: nmeasim [OPTION...] [--run PROGRAM [ARGS...]]

Plays a GPS receiver on a serial line: NMEA 0183 sentences at 4800 baud 8N1.

By default it opens a pseudo-terminal pair, prints the path of the side to
open (such as /dev/pts/3) as the first line of standard output, and sends
there once a second a burst of GPRMC, GPGGA, GPGSA and, every 5 seconds,
three GPGSV sentences, each with its checksum and CR LF, for a position that
moves at a steady speed on a gently winding course. Times and dates follow
the UTC clock. The output is paced at 480 characters a second, the rate of a
4800 baud wire. It runs until interrupted (Ctrl-C, SIGTERM, SIGHUP).

Where the data goes:
  --device PATH       write to this existing serial device or pseudo-terminal
                      instead (a tty is set raw, 4800 baud 8N1); "-" writes to
                      standard output
  --run PROGRAM [ARGS...]
                      start PROGRAM on a terminal of its own, joined to this
                      terminal (keys, output and window size pass through);
                      when it prints "Quale porta com usi" its answer (the
                      simulated port's path and Enter) is typed for it; ends
                      when PROGRAM ends, with its exit status. Everything after
                      PROGRAM is PROGRAM's

What is sent:
  --lat DEG           start latitude, decimal degrees, north positive (44.4949)
  --lon DEG           start longitude, decimal degrees, east positive (11.3426)
  --speed KNOTS       speed over ground (5)
  --course DEG        course over ground around which the track winds (45)
  --start TIME        UTC time of the first burst, 2024-05-17T09:30:00; later
                      bursts follow one simulated second apart (default: now)
  --replay FILE       send this capture byte for byte instead
  --loop              with --replay: start again at the end, for ever
  --count N           stop after N bursts (or N passes of the capture)

Pace:
  --rate N            N times the line rate (and, for the bursts, N simulated
                      seconds a second); 1 by default
  --fast, --rate 0    as fast as the other side reads

Faults, for trying the monitor's error paths:
  --bad-checksum PERCENT
                      send that share of the sentences with a wrong checksum
  --no-fix EVERY:LENGTH
                      lose the fix for LENGTH seconds of every EVERY seconds
                      (GPRMC status V with empty position, GPGGA quality 0)
  --noise PERCENT     put 1 to 8 bytes of line noise (never "$") before that
                      share of the sentences
  --seed N            seed of the random faults and satellites (default:
                      random; the same seed gives the same output)

  --help              this text
  --version           the version

Exit status: 0 when done or interrupted, 1 when a device or file fails,
2 for a bad command line; with --run, PROGRAM's status (128+N when a signal
N ended it).
)";
}

std::string VersionText() {
  return std::string("nmeasim ") + NMEASIM_VERSION;
}

}  // namespace nmeasim
