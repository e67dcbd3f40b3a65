#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "converter.h"
#include "output.h"

namespace fileout2gpx {

namespace {

constexpr std::string_view kProgram = "fileout2gpx";
constexpr std::string_view kVersion = FILEOUT2GPX_VERSION;
constexpr std::string_view kStdinName = "standard input";
constexpr std::size_t kReadSize = 1 << 18;
// Inputs above this size get a progress line when standard error is a terminal.
constexpr std::uint64_t kProgressThreshold = 50ull << 20;
constexpr std::chrono::milliseconds kProgressInterval{250};

constexpr std::string_view kUsage =
    "Usage: fileout2gpx [--gpx | --csv | --geojson] [-o FILE] [FILE...]\n"
    "Converts FILEOUT.TXT logs of nmeawatch into a track on standard output.\n"
    "\n"
    "  --gpx               GPX 1.1 track (the default)\n"
    "  --csv               CSV, one row per fix after a header row\n"
    "  --geojson           GeoJSON: a Point per fix and a LineString of the track\n"
    "  -o, --output FILE   write to FILE instead (- is standard output)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "With no FILE, or when FILE is -, reads standard input. Several files make one\n"
    "track. Records that cannot be used are reported on standard error with their\n"
    "byte offset, followed by a summary.\n"
    "Exit status: 0 records written, 1 no usable record, 2 bad options, unreadable\n"
    "input or unwritable output.\n";

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// Warnings and the progress line on standard error. Warnings are buffered
// and go out in order; a visible progress line is erased before them.
class StderrReporter : public Diagnostics {
 public:
  StderrReporter() : terminal_(::isatty(STDERR_FILENO) == 1), sink_(STDERR_FILENO) {}

  void Warn(std::string_view message) override {
    ClearProgress();
    line_.assign(kProgram);
    line_ += ": ";
    line_ += message;
    line_ += '\n';
    sink_.Write(line_);
  }

  void Error(std::string_view message) { Warn(message); }

  // Shows how far reading has come, at most a few times a second.
  void Progress(std::uint64_t done, std::uint64_t total) {
    if (!terminal_) return;
    if (total == 0 ? done < kProgressThreshold : total < kProgressThreshold) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastShown_ < kProgressInterval) return;
    lastShown_ = now;
    char text[128];
    const std::uint64_t mb = done >> 20;
    int length;
    if (total == 0) {
      length = std::snprintf(text, sizeof text, "\r%s: %llu MB read\x1b[K", kProgram.data(),
                             static_cast<unsigned long long>(mb));
    } else {
      length = std::snprintf(text, sizeof text, "\r%s: %llu of %llu MB (%llu%%)\x1b[K",
                             kProgram.data(), static_cast<unsigned long long>(mb),
                             static_cast<unsigned long long>(total >> 20),
                             static_cast<unsigned long long>(done * 100 / total));
    }
    sink_.Write(std::string_view(text, static_cast<std::size_t>(length)));
    sink_.Flush();
    shown_ = true;
  }

  void ClearProgress() {
    if (!shown_) return;
    sink_.Write("\r\x1b[K");
    shown_ = false;
  }

  void Flush() { sink_.Flush(); }

 private:
  bool terminal_;
  FdSink sink_;
  std::string line_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_;
};

struct Input {
  std::string name;  // for messages
  int fd = -1;
  bool owned = false;
  std::uint64_t size = 0;  // 0 when unknown (not a regular file)
  struct stat info {};
};

class InputList {
 public:
  ~InputList() {
    for (Input& input : inputs_)
      if (input.owned) ::close(input.fd);
  }
  std::vector<Input>& inputs() { return inputs_; }

 private:
  std::vector<Input> inputs_;
};

// Opens every input before anything is written; false with `error` set on the first failure.
bool OpenInputs(const std::vector<std::string>& names, InputList& list, std::string& error) {
  for (const std::string& name : names) {
    Input input;
    if (name == "-") {
      input.name = kStdinName;
      input.fd = STDIN_FILENO;
    } else {
      input.name = name;
      input.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (input.fd < 0) {
        error = "cannot open " + name + ": " + ErrnoText(errno);
        return false;
      }
      input.owned = true;
    }
    list.inputs().push_back(input);
    Input& kept = list.inputs().back();
    if (::fstat(kept.fd, &kept.info) != 0) {
      error = "cannot read " + kept.name + ": " + ErrnoText(errno);
      return false;
    }
    if (S_ISDIR(kept.info.st_mode)) {
      error = "cannot read " + kept.name + ": " + ErrnoText(EISDIR);
      return false;
    }
    if (S_ISREG(kept.info.st_mode)) {
      kept.size = static_cast<std::uint64_t>(kept.info.st_size);
      ::posix_fadvise(kept.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
  return true;
}

std::string TrackName(const Options& options) {
  for (const std::string& name : options.inputs) {
    if (name == "-") continue;
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
  }
  return {};
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
  Options options;
  std::optional<std::string> formatOption;
  bool onlyFiles = false;
  const auto setFormat = [&](const std::string& option, Format format) {
    if (formatOption && *formatOption != option) {
      error = *formatOption + " and " + option + " cannot be combined";
      return false;
    }
    formatOption = option;
    options.format = format;
    return true;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (onlyFiles || argument == "-" || argument.empty() || argument[0] != '-') {
      options.inputs.push_back(argument);
    } else if (argument == "--") {
      onlyFiles = true;
    } else if (argument == "--gpx") {
      if (!setFormat(argument, Format::kGpx)) return std::nullopt;
    } else if (argument == "--csv") {
      if (!setFormat(argument, Format::kCsv)) return std::nullopt;
    } else if (argument == "--geojson") {
      if (!setFormat(argument, Format::kGeoJson)) return std::nullopt;
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "-o" || argument == "--output") {
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        error = "option " + argument + " needs a file name";
        return std::nullopt;
      }
      options.output = arguments[++i];
    } else if (argument.starts_with("--output=")) {
      options.output = argument.substr(9);
      if (options.output.empty()) {
        error = "option --output needs a file name";
        return std::nullopt;
      }
    } else if (argument.starts_with("-o")) {
      options.output = argument.substr(2);
    } else {
      error = "unknown option '" + argument + "'";
      return std::nullopt;
    }
  }
  if (options.inputs.empty()) options.inputs.push_back("-");
  return options;
}

int Run(int argc, char** argv) {
  StderrReporter reporter;
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  const std::optional<Options> options = ParseOptions(arguments, error);
  if (!options) {
    reporter.Error(error);
    reporter.Warn("try 'fileout2gpx --help' for more information");
    reporter.Flush();
    return kExitTrouble;
  }
  if (options->help || options->version) {
    FdSink out(STDOUT_FILENO);
    if (options->help) {
      out.Write(kUsage);
    } else {
      out.Write(std::string(kProgram) + " " + std::string(kVersion) + "\n");
    }
    if (!out.Flush()) {
      reporter.Error("cannot write standard output: " + ErrnoText(out.error()));
      reporter.Flush();
      return kExitTrouble;
    }
    return kExitWritten;
  }

  InputList inputs;
  if (!OpenInputs(options->inputs, inputs, error)) {
    reporter.Error(error);
    reporter.Flush();
    return kExitTrouble;
  }

  int outputFd = STDOUT_FILENO;
  const bool toStdout = options->output.empty() || options->output == "-";
  const std::string outputName = toStdout ? "standard output" : options->output;
  if (!toStdout) {
    struct stat existing {};
    if (::stat(options->output.c_str(), &existing) == 0) {
      for (const Input& input : inputs.inputs()) {
        if (input.info.st_dev == existing.st_dev && input.info.st_ino == existing.st_ino &&
            S_ISREG(existing.st_mode)) {
          reporter.Error("cannot write " + options->output + ": it is also an input");
          reporter.Flush();
          return kExitTrouble;
        }
      }
    }
    outputFd = ::open(options->output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outputFd < 0) {
      reporter.Error("cannot create " + options->output + ": " + ErrnoText(errno));
      reporter.Flush();
      return kExitTrouble;
    }
  }

  FdSink output(outputFd);
  const std::string creator = std::string(kProgram) + " " + std::string(kVersion);
  std::unique_ptr<TrackWriter> writer = MakeTrackWriter(options->format, output, creator);
  Converter converter(*writer, reporter);
  writer->Begin(TrackName(*options));

  bool readFailed = false;
  std::uint64_t total = 0;
  bool totalKnown = true;
  for (const Input& input : inputs.inputs()) {
    total += input.size;
    if (input.size == 0 && !S_ISREG(input.info.st_mode)) totalKnown = false;
  }
  std::uint64_t done = 0;
  const std::unique_ptr<char[]> chunk(new char[kReadSize]);
  for (const Input& input : inputs.inputs()) {
    converter.BeginInput(input.name);
    for (;;) {
      const ssize_t got = ::read(input.fd, chunk.get(), kReadSize);
      if (got < 0) {
        if (errno == EINTR) continue;
        reporter.Error("cannot read " + input.name + ": " + ErrnoText(errno));
        readFailed = true;
        break;
      }
      if (got == 0) break;
      converter.Feed(chunk.get(), static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
      reporter.Progress(done, totalKnown ? total : 0);
      if (output.error() != 0) break;
    }
    converter.EndInput();
    if (output.error() != 0) break;
  }
  reporter.ClearProgress();

  bool failed = readFailed;
  if (!writer->End(error)) {
    reporter.Error(error);
    failed = true;
  }
  if (!output.Flush()) {
    reporter.Error("cannot write " + outputName + ": " + ErrnoText(output.error()));
    failed = true;
  }
  if (outputFd != STDOUT_FILENO && ::close(outputFd) != 0) {
    reporter.Error("cannot write " + outputName + ": " + ErrnoText(errno));
    failed = true;
  }
  reporter.Warn(converter.Summary());
  if (!failed && converter.written() == 0) reporter.Warn("no usable record in the input");
  reporter.Flush();
  if (failed) return kExitTrouble;
  return converter.written() > 0 ? kExitWritten : kExitNoRecord;
}

}  // namespace fileout2gpx
