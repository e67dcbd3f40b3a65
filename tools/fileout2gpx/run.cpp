// The program run from start to end, step by step.
#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <termios.h>
#endif

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "converter.h"
#include "inputs.h"
#include "output.h"
#include "reporter.h"
#include "text_escape.h"
#include "track_writer.h"
#include "windows_compat.h"

namespace fileout2gpx {

namespace {

constexpr std::string_view kProgram = "fileout2gpx";
constexpr std::string_view kVersion = FILEOUT2GPX_VERSION;
constexpr std::size_t kReadSize = 1 << 18;

// Puts /dev/null on any of descriptors 0 to 2 that is closed, so that no file
// this program opens takes the place of a standard stream (warnings written
// into the track). False when that cannot be done.
bool KeepStandardDescriptorsOpen() {
#ifdef _WIN32
  // Here only every descriptor is made binary.
  UseBinaryMode();
  return true;
#else
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so the lowest free one is fd itself.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
#endif
}

// How the terminal on standard input ends the input, as "Ctrl-D".
std::string EndOfInputKey() {
#ifdef _WIN32
  return "Ctrl-Z and Enter";
#else
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) == 0) {
    const unsigned char key = settings.c_cc[VEOF];
    if (key < 0x20) return std::string("Ctrl-") + static_cast<char>('@' + key);
  }
  return "Ctrl-D";
#endif
}

std::string TrackName(const std::vector<InputFile>& inputs) {
  for (const InputFile& input : inputs) {
    if (input.standardInput) continue;
#ifdef _WIN32
    const std::size_t slash = input.path.find_last_of("/\\:");
#else
    const std::size_t slash = input.path.find_last_of('/');
#endif
    return slash == std::string::npos ? input.path : input.path.substr(slash + 1);
  }
  return {};
}

class Program {
 public:
  int Run(int argc, char** argv);

 private:
  bool ParseArguments(int argc, char** argv);
  int ShowHelpOrVersion();
  bool OpenOutput();
  void ConvertInputs();
  void ConvertInput(const InputFile& input);
  void TellHowToEndTerminalInput();
  int FinishOutput();
  int Fail(std::string_view message);

  StderrReporter reporter_;
  Options options_;
  std::vector<InputFile> inputs_;
  std::uint64_t total_ = 0;  // bytes of all inputs, 0 when some size is unknown
  std::uint64_t done_ = 0;
  std::string outputName_ = "standard output";
  int outputFd_ = STDOUT_FILENO;
  std::unique_ptr<FdSink> output_;
  std::unique_ptr<TrackWriter> writer_;
  std::unique_ptr<Converter> converter_;
  std::unique_ptr<char[]> chunk_ = std::make_unique<char[]>(kReadSize);
  bool failed_ = false;
};

int Program::Run(int argc, char** argv) {
  if (!ParseArguments(argc, argv)) return kExitTrouble;
  if (options_.help || options_.version) return ShowHelpOrVersion();
  std::string error;
  if (!CheckInputs(options_.inputs, inputs_, error)) return Fail(error);
  if (!OpenOutput()) return kExitTrouble;
  ConvertInputs();
  return FinishOutput();
}

bool Program::ParseArguments(int argc, char** argv) {
  std::string error;
  std::optional<Options> options =
      ParseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
  if (!options) {
    reporter_.Error(error);
    reporter_.Warn("try 'fileout2gpx --help' for more information");
    reporter_.Flush();
    return false;
  }
  options_ = std::move(*options);
  return true;
}

int Program::ShowHelpOrVersion() {
  FdSink out(STDOUT_FILENO);
  if (options_.help) {
    out.Write(Usage());
  } else {
    out.Write(std::string(kProgram) + " " + std::string(kVersion) + "\n");
  }
  if (!out.Flush()) return Fail("cannot write standard output: " + ErrnoText(out.error()));
  return kExitWritten;
}

// Creates the output file, or keeps standard output; false after reporting why not.
bool Program::OpenOutput() {
  const std::string& path = options_.output;
  if (!path.empty() && path != "-") {
    outputName_ = EscapeForMessage(path);
    if (IsAnInput(path, inputs_)) {
      Fail("cannot write " + outputName_ + ": it is also an input");
      return false;
    }
    outputFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outputFd_ < 0) {
      Fail("cannot create " + outputName_ + ": " + ErrnoText(errno));
      return false;
    }
  }
  output_ = std::make_unique<FdSink>(outputFd_);
  writer_ = MakeTrackWriter(options_.format, *output_,
                            std::string(kProgram) + " " + std::string(kVersion));
  converter_ = std::make_unique<Converter>(*writer_, reporter_);
  return true;
}

// Writes the track: the head, the points of every input in turn.
void Program::ConvertInputs() {
  writer_->Begin(TrackName(inputs_));
  bool sizesKnown = true;
  for (const InputFile& input : inputs_) {
    total_ += input.size;
    sizesKnown = sizesKnown && input.regular;
  }
  if (!sizesKnown) total_ = 0;
  for (const InputFile& input : inputs_) {
    ConvertInput(input);
    if (output_->error() != 0) break;
  }
  reporter_.ClearProgress();
}

void Program::ConvertInput(const InputFile& input) {
  std::string error;
  const int fd = OpenInput(input, error);
  if (fd < 0) {
    reporter_.Error(error);
    failed_ = true;
    return;
  }
  if (input.standardInput) TellHowToEndTerminalInput();
  converter_->BeginInput(input.name);
  for (;;) {
    const ssize_t got = ::read(fd, chunk_.get(), kReadSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      reporter_.Error("cannot read " + input.name + ": " + ErrnoText(errno));
      failed_ = true;
      break;
    }
    if (got == 0) break;
    converter_->Feed(chunk_.get(), static_cast<std::size_t>(got));
    done_ += static_cast<std::uint64_t>(got);
    reporter_.Progress(done_, total_);
    if (output_->error() != 0) break;
  }
  converter_->EndInput();
  CloseInput(input, fd);
}

// Someone who runs the program with no file at a terminal sees it wait: says for what.
void Program::TellHowToEndTerminalInput() {
  if (::isatty(STDIN_FILENO) != 1) return;
  reporter_.Warn("reading the log from standard input (the terminal); end it with " +
                 EndOfInputKey() + " at the start of a line");
  reporter_.Flush();
}

// Ends the document, closes the output and reports; returns the exit status.
int Program::FinishOutput() {
  std::string error;
  if (!writer_->End(error)) {
    reporter_.Error(error);
    failed_ = true;
  }
  if (!output_->Flush()) {
    reporter_.Error("cannot write " + outputName_ + ": " + ErrnoText(output_->error()));
    failed_ = true;
  }
  if (outputFd_ != STDOUT_FILENO && ::close(outputFd_) != 0) {
    reporter_.Error("cannot write " + outputName_ + ": " + ErrnoText(errno));
    failed_ = true;
  }
  reporter_.Warn(converter_->Summary());
  if (!failed_ && converter_->written() == 0) reporter_.Warn("no usable record in the input");
  reporter_.Flush();
  if (failed_) return kExitTrouble;
  return converter_->written() > 0 ? kExitWritten : kExitNoRecord;
}

int Program::Fail(std::string_view message) {
  reporter_.Error(message);
  reporter_.Flush();
  return kExitTrouble;
}

}  // namespace

int Run(int argc, char** argv) {
  if (!KeepStandardDescriptorsOpen()) return kExitTrouble;
  Program program;
  return program.Run(argc, argv);
}

}  // namespace fileout2gpx
