/*
 * Turns the words of the command line into an Options value, or throws UsageError with a message
 * for the user. ParseOptions lets getopt_long split the words, hands each option and its value to
 * Take, and tests combinations only after the last one, so that options may come in any order.
 * Take checks values through Number, Whole and the helpers built on them; when an option with a
 * value is repeated, the later one wins. getopt_long keeps its state in globals, so two threads
 * must not parse at once.
 */
#include "nmeasim/options.h"

#include <getopt.h>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "nmeasim/line_speed.h"
#include "nmeasim/network.h"

#ifndef NMEASIM_VERSION
#define NMEASIM_VERSION "unknown"
#endif

namespace nmeasim {
namespace {

// A number as a person writes it: 0, 1000, 999.9, -89.
std::string Shown(double value) {
  char text[32];
  // Fifteen significant digits give back a decimal as it was typed and drop trailing zeros: 999.9
  // stays 999.9, where std::to_string would give 999.900000.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string OutOfRange(const std::string& option, const std::string& text, const std::string& low,
                       const std::string& high) {
  return option + " " + text + " is out of range (" + low + " to " + high + ")";
}

// Both bounds are allowed values. The end pointer must reach the end of the text, so "12x" is
// refused rather than read as 12, and "nan" and "inf", which strtod accepts, fail the isfinite
// test. errno is cleared first because strtod sets it only on failure.
double Number(const std::string& option, const std::string& text, double low, double high) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    throw UsageError(option + " needs a number, not \"" + text + "\"");
  // Too large or too small for a double (ERANGE) is out of range as well.
  if (errno == ERANGE || value < low || value > high)
    throw UsageError(OutOfRange(option, text, Shown(low), Shown(high)));
  return value;
}

// Like Number, it takes both bounds and wants the whole text used: "1.5" stops at the point and is
// refused. A value too long for long long sets errno and gets the "whole number" message, not the
// range one.
long long Whole(const std::string& option, const std::string& text, long long low, long long high) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0)
    throw UsageError(option + " needs a whole number, not \"" + text + "\"");
  if (value < low || value > high)
    throw UsageError(OutOfRange(option, text, std::to_string(low), std::to_string(high)));
  return value;
}

double Rate(const std::string& text) {
  const double rate = Number("--rate", text, 0.0, kMaxRate);
  // Number lets everything from 0 up through; the gap between 0, which means unpaced, and kMinRate
  // is closed here.
  if (rate != 0 && rate < kMinRate)
    throw UsageError("--rate " + text + " is too slow: the slowest is " + Shown(kMinRate) +
                     " (and 0 sends as fast as possible)");
  return rate;
}

// The options without a short form have codes past the characters.
enum : int {
  // 256 is one past the largest unsigned char, so these codes cannot collide with a short option's
  // letter or with the '?' and ':' that getopt_long returns for errors.
  kLat = 256,
  kLon,
  kSpeed,
  kCourse,
  kStart,
  kCrlf,
  kRate,
  kBadChecksum,
  kNoise,
  kNoFix,
  kSeed,
  kRun,
  kTalker,
  kHz,
  kBaud,
  kTcp,
  kUdp,
  kReplug,
  kUnplugged,
};

// The "+" stops at the first word that is no option instead of moving such words to the end. The
// ":" after it makes a missing value come back as ':' rather than '?', which Refused relies on. A
// letter followed by ":" takes a value.
constexpr char kShortOptions[] = "+:hVd:r:lc:f";
// With a null flag field getopt_long returns the last field as the code. A new option needs its
// entry here, a case in Take and a line in HelpText; only kRun has no case, because ParseOptions
// deals with it itself. The row of zeros ends the table.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"device", required_argument, nullptr, 'd'},
    {"run", no_argument, nullptr, kRun},
    {"tcp", required_argument, nullptr, kTcp},
    {"udp", required_argument, nullptr, kUdp},
    {"lat", required_argument, nullptr, kLat},
    {"lon", required_argument, nullptr, kLon},
    {"speed", required_argument, nullptr, kSpeed},
    {"course", required_argument, nullptr, kCourse},
    {"start", required_argument, nullptr, kStart},
    {"replay", required_argument, nullptr, 'r'},
    {"loop", no_argument, nullptr, 'l'},
    {"crlf", no_argument, nullptr, kCrlf},
    {"count", required_argument, nullptr, 'c'},
    {"rate", required_argument, nullptr, kRate},
    {"fast", no_argument, nullptr, 'f'},
    {"bad-checksum", required_argument, nullptr, kBadChecksum},
    {"noise", required_argument, nullptr, kNoise},
    {"no-fix", required_argument, nullptr, kNoFix},
    {"seed", required_argument, nullptr, kSeed},
    {"talker", required_argument, nullptr, kTalker},
    {"hz", required_argument, nullptr, kHz},
    {"baud", required_argument, nullptr, kBaud},
    {"replug", required_argument, nullptr, kReplug},
    {"unplugged", required_argument, nullptr, kUnplugged},
    {nullptr, 0, nullptr, 0},
};

// The name an option was given by, for messages: "--speed" or "-c".
std::string NameOf(int code) {
  // Gives the long name whichever form was typed, so "-c 0" is reported as "--count 0 is out of
  // range". The closing row has a null name, hence the test before it is used.
  for (const option& o : kLongOptions)
    if (o.name && o.val == code) return std::string("--") + o.name;
  return "?";
}

// The message for what getopt_long refused; arg is the argument it was at.
std::string Refused(int result, const std::string& arg) {
  const bool isLong = arg.rfind("--", 0) == 0;
  if (result == ':') {
    if (isLong) return arg + " needs a value";
    // In a bundle the word does not tell which letter failed, so optopt names it: "-fc" without a
    // number gives "-c needs a value".
    return std::string("-") + static_cast<char>(optopt) + " needs a value";
  }
  // getopt_long sets optopt to the option's code when a known long option was given a value it
  // does not take, and leaves it 0 for an unknown or ambiguous one. ParseOptions zeroes it before
  // each call, so "--loop=3" gives "--loop takes no value".
  if (isLong && optopt != 0) return arg.substr(0, arg.find('=')) + " takes no value";
  if (isLong) return "unknown or ambiguous option \"" + arg + "\" (see nmeasim --help)";
  return std::string("unknown option \"-") + static_cast<char>(optopt) + "\" (see nmeasim --help)";
}

void NoFix(Options& o, const std::string& v) {
  // The first colon splits, and Whole checks both halves: "30:5" gives 30 and 5, while "30:"
  // leaves an empty length and "30:5:1" leaves "5:1", both refused.
  const auto colon = v.find(':');
  if (colon == std::string::npos)
    throw UsageError("--no-fix needs EVERY:LENGTH in seconds, such as 30:5, not \"" + v + "\"");
  o.scenario.noFixEvery = static_cast<int>(Whole("--no-fix", v.substr(0, colon), 1, 86400));
  o.scenario.noFixLength = static_cast<int>(Whole("--no-fix", v.substr(colon + 1), 1, 86400));
  if (o.scenario.noFixLength > o.scenario.noFixEvery)
    throw UsageError("--no-fix " + v + ": LENGTH cannot exceed EVERY");
}

// Two letters of a talker, upper-cased; a maker's own "P..." is none.
std::string Talker(const std::string& v) {
  std::string talker;
  for (const char c : v)
    talker.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  // The test runs on the upper-cased copy, so "gn" passes as GN and "pa" is refused like "PA". The
  // size comes first, so an empty value never gets as far as its first letter.
  const bool letters =
      talker.size() == 2 && talker[0] != 'P' &&
      std::all_of(talker.begin(), talker.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!letters)
    throw UsageError("--talker needs two letters, such as GP or GN (not P...), not \"" + v + "\"");
  return talker;
}

long Baud(const std::string& v) {
  const long long baud = Whole("--baud", v, 1, 921600);
  // The value must match a table entry exactly: 5000 is in range but refused. BaudConstant in
  // line_speed.cpp has its own table and returns B0 for a rate it lacks, so a new rate must go
  // into both.
  for (const long rate : kBaudRates)
    if (rate == baud) return rate;
  std::string rates;
  for (const long rate : kBaudRates) rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
  throw UsageError("--baud " + v + " is not a standard rate (" + rates + ")");
}

// Takes one option of the command line with its value (null for none).
void Take(Options& o, int code, const char* arg) {
  // optarg is null for an option without a value, and a std::string must not be built from a null
  // pointer.
  const std::string v = arg ? arg : "";
  const std::string name = NameOf(code);
  switch (code) {
    case 'h':
      // Only noted here. Parsing goes on, so a mistake later in the line is still reported instead
      // of the help.
      o.help = true;
      break;
    case kReplug:
      o.replug = Number(name, v, kMinReplug, kMaxReplug);
      break;
    case kUnplugged:
      // Whether this is shorter than the --replug period is tested in ParseOptions, once both are
      // known.
      o.unplugged = Number(name, v, kMinUnplugged, kMaxReplug);
      break;
    case 'V':
      o.version = true;
      break;
    case 'd':
      if (v.empty()) throw UsageError("--device needs a path");
      o.device = v;
      break;
    case kTcp:
      if (v.empty()) throw UsageError("--tcp needs a port ([HOST:]PORT)");
      o.tcp = v;
      break;
    case kUdp:
      if (v.empty()) throw UsageError("--udp needs HOST:PORT");
      o.udp = v;
      break;
    case kLat:
      o.scenario.start.latitude = Number(name, v, -89.0, 89.0);
      break;
    case kLon:
      o.scenario.start.longitude = Number(name, v, -180.0, 180.0);
      // 180 and -180 are the same meridian; storing -180 keeps the start longitude from -180 up
      // to, but not including, 180.
      if (o.scenario.start.longitude >= 180.0) o.scenario.start.longitude -= 360.0;
      break;
    case kSpeed:
      o.scenario.speedKnots = Number(name, v, 0.0, 999.9);
      break;
    case kCourse:
      o.scenario.course = Number(name, v, 0.0, 360.0);
      break;
    case kStart:
      o.scenario.startTime = ParseStartTime(v);
      o.startFromClock = false;
      break;
    case 'r':
      if (v.empty()) throw UsageError("--replay needs a file name");
      o.replay = v;
      break;
    case 'l':
      o.loop = true;
      break;
    case kCrlf:
      o.crlf = true;
      break;
    case 'c':
      o.count = Whole(name, v, 1, 1'000'000'000);
      break;
    case kRate:
      o.rate = Rate(v);
      break;
    case 'f':
      o.rate = 0;
      break;
    case kBadChecksum:
      o.scenario.badChecksumPercent = Number(name, v, 0.0, 100.0);
      break;
    case kNoise:
      o.scenario.noisePercent = Number(name, v, 0.0, 100.0);
      break;
    case kNoFix:
      NoFix(o, v);
      break;
    case kTalker:
      o.scenario.talker = Talker(v);
      break;
    case kHz:
      o.scenario.fixesPerSecond = static_cast<int>(Whole(name, v, 1, kMostFixesPerSecond));
      break;
    case kBaud:
      o.baud = Baud(v);
      o.baudGiven = true;
      break;
    case kSeed:
      // The upper bound is below the largest signed 64-bit number, 9223372036854775807, and the
      // lower is 0, so the conversion to unsigned keeps the value.
      o.scenario.seed = static_cast<std::uint64_t>(Whole(name, v, 0, 9'000'000'000'000'000'000LL));
      o.seedGiven = true;
      break;
    default:
      break;
  }
}

}  // namespace

std::int64_t ParseStartTime(const std::string& text) {
  std::tm t{};
  char sep = 0;
  char zone = 0;
  int used = 0;
  // %n stores how many characters were read without adding to n. "2024-05-17T09:30:00" gives n 7
  // and used 19, the whole text; with a "Z" behind it n is 8, used still 19 and the size 20.
  // Anything longer fails the size test.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n%c", &t.tm_year, &t.tm_mon,
                            &t.tm_mday, &sep, &t.tm_hour, &t.tm_min, &t.tm_sec, &used, &zone);
  const bool shapeOk = (n == 7 && static_cast<std::size_t>(used) == text.size()) ||
                       (n == 8 && zone == 'Z' && static_cast<std::size_t>(used) + 1 == text.size());
  if (!shapeOk || (sep != 'T' && sep != ' ') || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 ||
      t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59 || t.tm_year < 1970)
    throw UsageError("--start needs a UTC time such as 2024-05-17T09:30:00, not \"" + text + "\"");
  // timegm moves an impossible date forward and rewrites t, so the typed day is kept to compare:
  // 2023-02-30 becomes 2 March, and 2 is not 30.
  const int day = t.tm_mday;
  // struct tm counts years from 1900 and months from 0: May 2024 is stored as 124 and 4.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would apply the local time zone.
  const std::time_t seconds = timegm(&t);
  if (t.tm_mday != day) throw UsageError("--start names a day that does not exist: " + text);
  return static_cast<std::int64_t>(seconds);
}

Options ParseOptions(const std::vector<std::string>& args) {
  // getopt_long wants a C argument vector and keeps its place in globals;
  // optind 0 starts it afresh.
  std::vector<std::string> words{"nmeasim"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must not grow or change after this and
  // must outlive the loop.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  optind = 0;
  // Stops getopt_long from printing its own message; Refused makes the one the user sees.
  opterr = 0;

  Options o;
  for (;;) {
    optopt = 0;
    // The word getopt_long is about to look at; index 0 is the program's name, so a fresh start
    // means 1.
    const int at = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      // When getopt_long has finished with a word, optind is past it and the culprit is the word
      // before: a lone "--speed" has at 1 and optind 2, so words[1] is shown. Inside a bundle of
      // short options optind has not moved, and at is the right one.
      const int arg = optind > at ? optind - 1 : at;
      throw UsageError(Refused(code, arg < argc ? words[static_cast<std::size_t>(arg)] : ""));
    }
    // args lacks the program's name, so word optind is args[optind - 1]: for "--run top -d 1"
    // optind is 2 and the program starts at args[1], "top". Its "-d" is never parsed here, and
    // setting optind to argc keeps these words from being reported as unexpected.
    if (code == kRun) {
      // Everything after --run is the program's (a "--" first is skipped).
      auto first = args.begin() + (optind - 1);
      if (first != args.end() && *first == "--") ++first;
      if (first == args.end()) throw UsageError("--run needs a program to start");
      o.run.assign(first, args.end());
      optind = argc;
      break;
    }
    Take(o, code, optarg);
  }
  if (optind < argc)
    throw UsageError("unexpected argument \"" + words[static_cast<std::size_t>(optind)] +
                     "\" (see nmeasim --help)");
  if (o.loop && !o.replay) throw UsageError("--loop goes with --replay");
  if (o.crlf && !o.replay) throw UsageError("--crlf goes with --replay");
  if ((o.device ? 1 : 0) + (o.tcp ? 1 : 0) + (o.udp ? 1 : 0) > 1)
    throw UsageError("--device, --tcp and --udp each name where the stream goes: give one");
  // Read now, so that a bad one is a bad command line.
  if (o.replug > 0 && (o.tcp || o.udp))
    throw UsageError("--replug plugs the simulated port; it cannot go with --tcp or --udp");
  // Called only for the exception; the text itself stays in the options. The last argument lets
  // --tcp take a port alone, and 0, while --udp needs a host and a port from 1.
  if (o.tcp) ParseHostPort("--tcp", *o.tcp, true);
  if (o.udp) ParseHostPort("--udp", *o.udp, false);
  if (o.replug > 0 && o.device)
    throw UsageError("--replug plugs the simulated port; it cannot go with --device");
  if (o.unplugged != Options{}.unplugged && o.replug == 0)
    throw UsageError("--unplugged goes with --replug");
  // Equal is refused too, as the port would never be plugged in. The default counts as well: with
  // its one second away, "--replug 0.8" alone is refused.
  if (o.replug > 0 && o.unplugged >= o.replug)
    throw UsageError("--unplugged " + Shown(o.unplugged) + " must be shorter than --replug " +
                     Shown(o.replug));
  if (o.device && *o.device == "-" && !o.run.empty())
    throw UsageError("--device - (standard output) cannot go with --run");
  return o;
}

// The raw string is printed as it stands, line breaks included, and ends at the first closing
// parenthesis followed by a double quote, so the text cannot contain that pair. Ranges and
// defaults are typed in by hand: a change to kMostFixesPerSecond, kBaudRates or a default in
// Scenario has to be repeated here.
std::string HelpText() {
  return R"(Usage: nmeasim [OPTION...] [--run PROGRAM [ARGS...]]

Plays a GPS receiver on a serial line: NMEA 0183 sentences at 4800 baud 8N1
(or the speed of --baud).

By default it opens a pseudo-terminal pair, prints the path of the side to
open (such as /dev/pts/3) as the first line of standard output, and sends
there once a second a burst of GPRMC, GPGGA, GPGSA and, every 5 seconds,
three GPGSV sentences, each with its checksum and CR LF, for a position that
moves at a steady speed on a gently winding course. Times and dates follow
the UTC clock. The output is paced at 480 characters a second, the rate of a
4800 baud wire. It runs until interrupted (Ctrl-C, SIGTERM, SIGHUP).

A long option takes its value as the next argument or after "=" (--speed 12,
--speed=12) and may be shortened while it stays unambiguous; short options
may be bundled (-fc 30); "--" ends the options.

Where the data goes:
  -d, --device PATH   write to this existing serial device or pseudo-terminal
                      instead (a tty is set raw, 4800 baud 8N1 or --baud); "-" writes to
                      standard output
      --tcp [HOST:]PORT
                      serve the stream over TCP instead: listen on HOST
                      (127.0.0.1 when not given; [::1] for IPv6) and PORT (0:
                      one the system picks), print the answer for the monitor
                      (such as tcp:127.0.0.1:40123) as the first line of
                      standard output, and send every client that connects
                      the stream from then on
      --udp HOST:PORT send every line of the stream as one UDP datagram to
                      HOST and PORT instead (a broadcast address will do), and
                      print the answer for the monitor (udp:PORT)
      --run PROGRAM [ARGS...]
                      start PROGRAM on a terminal of its own, joined to this
                      terminal (keys, output and window size pass through);
                      when it prints "Quale porta com usi" its answer (the
                      simulated port's path and Enter) is typed for it, and
                      the stream starts once it has opened the port (it shows
                      "Wait for receive GPS data on", or holds the port open);
                      ends when PROGRAM ends, with its exit status. Everything
                      after PROGRAM is PROGRAM's
      --replug SECONDS
                      unplug the simulated port every SECONDS (0.5 to 86400)
                      and plug a new one in, as a USB receiver on a loose
                      cable: a link in a new temporary folder stands for the
                      port, as udev's /dev/serial/by-id links do, and its
                      path is what is printed (and typed with --run); at each
                      replug a new pseudo-terminal opens, the old one closes
                      (its reader sees a hang-up), and after --unplugged
                      seconds the link moves to the new one; nothing is sent
                      meanwhile, and with --run the stream goes on once the
                      program has the new one open. The link and its folder
                      are removed at the end
      --unplugged SECONDS
                      with --replug: how long the port stays away, shorter
                      than the --replug period (1 by default)

What is sent:
      --lat DEG       start latitude, decimal degrees, north positive, -89 to
                      89 (44.4949)
      --lon DEG       start longitude, decimal degrees, east positive, -180 to
                      180 (11.3426)
      --speed KNOTS   speed over ground, 0 to 999.9 (5)
      --course DEG    course over ground around which the track winds, 0 to
                      360 (45)
      --start TIME    UTC time of the first burst, 2024-05-17T09:30:00; later
                      bursts follow one simulated second apart (default: now)
  -r, --replay FILE   send this capture byte for byte instead
  -l, --loop          with --replay: start again at the end, for ever
      --crlf          with --replay: end every line with CR LF (for captures
                      saved with LF alone, or CR CR LF)
  -c, --count N       stop after N bursts (or N passes of the capture), 1 to
                      1000000000
      --talker XX     the talker of RMC, GGA and GSA (GP); GN plays a receiver
                      of several systems: GNRMC, GNGGA, GNGSA, and GPGSV with
                      GLGSV and GAGSV
      --hz N          fixes a second, 1 to 10 (1): a burst every 1/N second,
                      its time with hundredths

Pace:
      --baud N        play a receiver at N baud, 8N1 (4800): the line is paced
                      at N/10 characters a second, and while the other side's
                      line is at another speed (the pseudo-terminal's termios
                      speed, or the device's) it reads what a UART at that
                      speed reads: framing garbage. 1200 to 921600
      --rate N        N times the line rate (and, for the bursts, N simulated
                      seconds a second), 0.001 to 1000; 1 by default
  -f, --fast, --rate 0
                      as fast as the other side reads

Faults, for trying the monitor's error paths:
      --bad-checksum PERCENT
                      send that share of the sentences with a wrong checksum
      --no-fix EVERY:LENGTH
                      lose the fix for LENGTH seconds of every EVERY seconds
                      (GPRMC status V with empty position, GPGGA quality 0)
      --noise PERCENT put 1 to 8 bytes of line noise (never "$") before that
                      share of the sentences
      --seed N        seed of the random faults and satellites (default:
                      random; the same seed gives the same output)

  -h, --help          this text
  -V, --version       the version

Exit status: 0 when done or interrupted, 1 when a device or file fails,
2 for a bad command line; with --run, PROGRAM's status (128+N when a signal
N ended it).
)";
}

// Has no line break at the end; main adds it when printing.
std::string VersionText() {
  return std::string("nmeasim ") + NMEASIM_VERSION;
}

}  // namespace nmeasim
