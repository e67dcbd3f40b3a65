/*
 * Turns an argument list into an Options value with getopt_long, or into one message about the
 * first thing wrong. ParseOptions runs the loop and checks what getopt_long does not, such as two
 * formats at once; for a refused option, RefusalReason works out the wording from optopt and the
 * argument just taken. getopt_long keeps its state in globals, so two calls of ParseOptions must
 * not run at the same time.
 */
#include "cli.h"

#include <getopt.h>

#include <array>
#include <string_view>

#include "text_escape.h"

namespace fileout2gpx {

namespace {

// getopt_long's codes for the long-only options.
enum LongOnly : int { kGpxOption = 256, kCsvOption, kGeoJsonOption, kVersionOption };

// The null flag pointers make getopt_long return the last member as its code. The entry of nulls
// ends the table for getopt_long; loops over the array must skip it by its null name.
constexpr std::array<option, 7> kLongOptions = {{
    {"gpx", no_argument, nullptr, kGpxOption},
    {"csv", no_argument, nullptr, kCsvOption},
    {"geojson", no_argument, nullptr, kGeoJsonOption},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
}};
// ":" first: a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = ":ho:";

std::string_view LongName(int code) {
  for (const option& o : kLongOptions)
    if (o.name != nullptr && o.val == code) return o.name;
  return {};
}

// "--name" of an argument such as "--name=value".
std::string OptionName(std::string_view argument) {
  return std::string(argument.substr(0, argument.find('=')));
}

// Why getopt_long refused `argument` ("?" with `code` in optopt).
std::string RefusalReason(std::string_view argument, int code) {
  // Only long options fail with their own code: "-h" takes no value to refuse.
  if (code >= kGpxOption || code == 'h')
    return "option --" + std::string(LongName(code)) + " takes no value";
  if (code != 0) return "unknown option " + EscapeForMessage(std::string("'-") + char(code) + "'");
  // optopt is 0 when a long option fits no name or several, so the fits are counted again here:
  // --g fits gpx and geojson and is ambiguous, --x fits none and is unknown.
  const std::string name = OptionName(argument);
  int matches = 0;
  for (const option& o : kLongOptions)
    if (o.name != nullptr && std::string_view(o.name).starts_with(name.substr(2))) ++matches;
  if (matches > 1) return "ambiguous option " + EscapeForMessage("'" + name + "'");
  return "unknown option " + EscapeForMessage("'" + name + "'");
}

}  // namespace

std::string_view Usage() {
  return "Usage: fileout2gpx [--gpx | --csv | --geojson] [-o FILE] [FILE...]\n"
         "Converts FILEOUT.TXT logs of nmeawatch into a track on standard output.\n"
         "\n"
         "  --gpx               GPX 1.1 track (the default)\n"
         "  --csv               CSV, one row per fix after a header row\n"
         "  --geojson           GeoJSON: a Point per fix and a LineString of the track\n"
         "  -o, --output=FILE   write to FILE instead (- is standard output)\n"
         "  -h, --help          show this help and exit\n"
         "      --version       show the version and exit\n"
         "\n"
         "With no FILE, or when FILE is -, reads standard input; -- ends the options.\n"
         "Several files make one track. Records that cannot be used are reported on\n"
         "standard error with their byte offset, followed by a summary.\n"
         "Exit status: 0 records written, 1 no usable record, 2 bad options, unreadable\n"
         "input or unwritable output.\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
  // getopt_long reorders its argv, so it gets copies; the first stands for the program.
  std::vector<std::string> copies = {"fileout2gpx"};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  // The pointers are taken only once `copies` is complete, because adding a string could move the
  // others and leave them dangling.
  std::vector<char*> argv;
  for (std::string& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  Options options;
  int formatCode = 0;
  // Silences getopt_long's own messages; the caller gets the text in `error` instead.
  opterr = 0;
  optind = 0;  // glibc: start afresh
  for (;;) {
    // Reset on each pass: getopt_long sets it for long options only, so -1 tells -o from --output
    // below.
    int longIndex = -1;
    const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions.data(), &longIndex);
    if (code == -1) break;
    // The argument just taken (a missing value or a refused option ends the one before it).
    const std::string_view current = argv[static_cast<std::size_t>(optind - 1)];
    switch (code) {
      case kGpxOption:
      case kCsvOption:
      case kGeoJsonOption:
        // Options::format starts as kGpx and can't show whether a format was asked for; formatCode
        // can. --csv twice passes, --gpx with --csv is refused.
        if (formatCode != 0 && formatCode != code) {
          error = "--" + std::string(LongName(formatCode)) + " and --" +
                  std::string(LongName(code)) + " cannot be combined";
          return std::nullopt;
        }
        formatCode = code;
        options.format = code == kGpxOption   ? Format::kGpx
                         : code == kCsvOption ? Format::kCsv
                                              : Format::kGeoJson;
        break;
      case 'o':
        // An empty name, as in --output=, would otherwise mean standard output in Options.
        if (*optarg == '\0') {
          error =
              std::string("option ") + (longIndex >= 0 ? "--output" : "-o") + " needs a file name";
          return std::nullopt;
        }
        options.output = optarg;
        break;
      case 'h':
        options.help = true;
        break;
      case kVersionOption:
        options.version = true;
        break;
      case ':':
        error = "option " + std::string(current.starts_with("--") ? "--output" : "-o") +
                " needs a file name";
        return std::nullopt;
      default:
        error = RefusalReason(current, optopt);
        return std::nullopt;
    }
  }
  // By default getopt_long has moved the files behind the options by now: a.txt --csv b.txt has
  // become --csv a.txt b.txt, with optind at a.txt.
  for (int i = optind; i < argc; ++i)
    options.inputs.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (options.inputs.empty()) options.inputs.push_back("-");
  return options;
}

}  // namespace fileout2gpx
