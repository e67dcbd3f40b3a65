// The command line of fileout2gpx.
//
//   fileout2gpx [--gpx | --csv | --geojson] [-o FILE] [FILE...]
//
// Reads the named logs ("-" or none: standard input) one after the other as
// one track, writes it to standard output or FILE, warnings and a summary to
// standard error. Exit status: 0 records written, 1 no usable record, 2 bad
// options, unreadable input or unwritable output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "track_writer.h"

namespace fileout2gpx {

inline constexpr int kExitWritten = 0;
inline constexpr int kExitNoRecord = 1;
inline constexpr int kExitTrouble = 2;

struct Options {
  Format format = Format::kGpx;
  std::string output;               // empty or "-": standard output
  std::vector<std::string> inputs;  // "-" is standard input; never empty after parsing
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name, by the conventions of
// getopt_long: "--output=FILE", "-oFILE", unique abbreviations of long
// options, options among the files, "--" before files that start with "-".
// nullopt with `error` set when they are wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

// The text of --help.
std::string_view Usage();

// The whole program (run.cpp); returns the exit status.
int Run(int argc, char** argv);

}  // namespace fileout2gpx
