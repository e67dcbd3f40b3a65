// The program run from start to end, step by step.
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <termios.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "converter.h"
#include "inputs.h"
#include "output.h"
#include "platform/posix/unique_fd.h"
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
// into the track). A closed standard output gets it open for reading only:
// writing there fails (EBADF) as it would have, and is not lost in silence.
// False when that cannot be done.
bool KeepStandardDescriptorsOpen() {
#ifdef _WIN32
  // Here only every descriptor is made binary.
  UseBinaryMode();
  return true;
#else
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so the lowest free one is fd itself.
    const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
#endif
}

// Whether standard output is open for writing; the errno to report when not.
#ifdef _WIN32
// A program started with no standard output (by another program, with no
// console) has no handle behind descriptor 1, and writing there fails with
// EBADF: said before anything is read. Whether a handle was opened for
// reading only, the C runtime cannot tell; such a one fails at the first
// write, which is reported as any failed output.
int StandardOutputError() {
  return ::_get_osfhandle(STDOUT_FILENO) < 0 ? EBADF : 0;
}
#else
int StandardOutputError() {
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0) return errno;
  return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}
#endif

// The signal that asked the program to stop while it writes a temporary
// file, or 0.
volatile std::sig_atomic_t stopSignal = 0;
// The writing end of a pipe that the handler writes a byte to, so that a
// wait for input that begins just after the signal still ends; -1 when none.
volatile std::sig_atomic_t stopPipe = -1;

extern "C" void OnStopSignal(int signal) {
  stopSignal = signal;
#ifndef _WIN32
  const int fd = stopPipe;
  if (fd >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd, "!", 1);
    errno = saved;
  }
#endif
}

// How the stop signals are caught, left as they were and end the program.
#ifdef _WIN32
// The C runtime's signals: Ctrl-C (SIGINT), Ctrl-Break (SIGBREAK) and
// SIGTERM. Its handler runs on a thread of its own and is reset on delivery:
// it is set again for the next one, and it cancels the read that the
// program's thread may wait in (a console, a pipe), which a POSIX signal
// interrupts by itself; the flag is set first, so the loop sees it when the
// read returns. The program ends as the monitor does on these keys: with
// 128 + the signal's number.
using SignalAction = void (*)(int);
constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGBREAK};
HANDLE reader = nullptr;  // the program's thread, which reads the inputs

// The handlers that have started and that have returned: the program ends
// only once every one has returned (EndBy).
volatile LONG handlersStarted = 0;
volatile LONG handlersReturned = 0;

extern "C" void OnStopSignalAgain(int signal) {
  InterlockedIncrement(&handlersStarted);
  std::signal(signal, OnStopSignalAgain);
  OnStopSignal(signal);
  if (reader != nullptr) CancelSynchronousIo(reader);
  InterlockedIncrement(&handlersReturned);
}
SignalAction Catch(int signal) {
  if (reader == nullptr)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &reader, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  return std::signal(signal, OnStopSignalAgain);
}
bool Ignored(SignalAction previous) {
  return previous == SIG_IGN;
}
void Restore(int signal, SignalAction previous) {
  std::signal(signal, previous);
}
// The handler runs on a thread the system made for the event; the program
// ends once it has returned, so that no thread is cut off in it.
[[noreturn]] void EndBy(int signal) {
  for (int ms = 0; ms < 500 && handlersReturned != handlersStarted; ++ms) Sleep(1);
  Sleep(10);
  ::_exit(128 + signal);
}
#else
// Without SA_RESTART, a read that waits (a terminal, a pipe) returns at once.
using SignalAction = struct sigaction;
// Every signal that ends the program by default and can be caught, but those
// of a crash (below): the keys (Ctrl-C, Ctrl-\\), kill's, a hang-up, a
// standard error whose reader has gone (SIGPIPE), timers and the CPU limit.
constexpr std::array kStopSignals = {SIGINT,
                                     SIGTERM,
                                     SIGHUP,
                                     SIGQUIT,
                                     SIGPIPE,
                                     SIGALRM,
                                     SIGUSR1,
                                     SIGUSR2,
                                     SIGPOLL,
                                     SIGVTALRM,
                                     SIGPROF,
                                     SIGXCPU
#ifdef SIGPWR
                                     ,
                                     SIGPWR
#endif
#ifdef SIGSTKFLT
                                     ,
                                     SIGSTKFLT
#endif
};
// A crash, an abort (an uncaught exception) or a bad system call: the program
// cannot go on, so their handler removes the temporary file where it stands
// and lets the signal take its course.
constexpr std::array kCrashSignals = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
struct sigaction beforeCrashHandler[NSIG];

extern "C" void OnCrash(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  RemoveTemporaryFileInSignalHandler();
  ::sigaction(signal, &beforeCrashHandler[signal], nullptr);
  // A faulting instruction faults again on return, now to the handler that
  // was there before (a sanitizer's, or the default); anything else, sent by
  // a process or by abort(), is raised again.
  const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
  if (!fault || info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = saved;
}

SignalAction Catch(int signal) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, &previous);
  return previous;
}
bool Ignored(const SignalAction& previous) {
  return previous.sa_handler == SIG_IGN;
}
void Restore(int signal, const SignalAction& previous) {
  ::sigaction(signal, &previous, nullptr);
}
// As the program would have ended without the handler.
[[noreturn]] void EndBy(int signal) {
  ::raise(signal);
  ::_exit(128 + signal);
}

// The crash handlers, and SIGXFSZ ignored: a file-size limit reached makes
// the write fail (EFBIG), which is reported like a full disk, and the old
// file stays.
class CrashSignals {
 public:
  CrashSignals() {
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) ::sigaction(signal, &action, &beforeCrashHandler[signal]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &fileSize_);
  }
  ~CrashSignals() {
    for (int signal : kCrashSignals) ::sigaction(signal, &beforeCrashHandler[signal], nullptr);
    ::sigaction(SIGXFSZ, &fileSize_, nullptr);
  }
  CrashSignals(const CrashSignals&) = delete;
  CrashSignals& operator=(const CrashSignals&) = delete;

 private:
  struct sigaction fileSize_ {};
};
#endif

// While the track goes to a temporary file, the signals that end the program
// (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and the others above; on
// Windows Ctrl-C, Ctrl-Break and SIGTERM) stop the conversion at the next
// read instead of ending the program at once, so that the temporary file is
// removed before the program ends by the signal; a crash removes it in its
// handler. A signal that was ignored stays ignored.
class StopSignals {
 public:
  StopSignals() {
#ifndef _WIN32
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_.Reset(ends[0]);
      wakeWrite_.Reset(ends[1]);
      stopPipe = ends[1];
    }
#endif
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      previous_[i] = Catch(kStopSignals[i]);
      if (Ignored(previous_[i])) Restore(kStopSignals[i], previous_[i]);
    }
  }
  ~StopSignals() {
    RestoreAll();
    stopPipe = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool Stopped() {
    return stopSignal != 0;
  }

  // Waits until fd has something to read (or its end), or a stop signal has
  // come, however shortly before the wait. A read that follows does not wait
  // for long, or is not made: Stopped() tells.
  void WaitForInput(int fd) const {
#ifdef _WIN32
    (void)fd;
#else
    if (!wake_) return;
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    while (!Stopped() && ::poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
#endif
  }
  // Ends the program by the signal that stopped it.
  [[noreturn]] void EndBySignal() {
    RestoreAll();
    EndBy(stopSignal);
  }

 private:
  void RestoreAll() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) Restore(kStopSignals[i], previous_[i]);
  }

  std::array<SignalAction, kStopSignals.size()> previous_{};
#ifndef _WIN32
  CrashSignals crashes_;
  platform::UniqueFd wake_;  // the pipe's reading end
  platform::UniqueFd wakeWrite_;
#endif
};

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

// The converter's warnings, passed on until the output fails: the records
// after that are not written, and a warning about them (a record "cut off"
// where the conversion stopped) would blame the input.
class WarningsWhileWriting : public Diagnostics {
 public:
  WarningsWhileWriting(Diagnostics& to, const FdSink& output) : to_(to), output_(output) {}
  void Warn(std::string_view message) override {
    if (output_.error() == 0) to_.Warn(message);
  }

 private:
  Diagnostics& to_;
  const FdSink& output_;
};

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

  StderrReporter reporter_{&stopSignal};
  Options options_;
  std::vector<InputFile> inputs_;
  std::uint64_t total_ = 0;  // bytes of all inputs, 0 when some size is unknown
  std::uint64_t done_ = 0;
  std::string outputName_ = "standard output";
  OutputFile file_;  // the file of -o, unused for standard output
  bool toFile_ = false;
  std::unique_ptr<StopSignals> signals_;  // while a temporary file is written
  std::unique_ptr<FdSink> output_;
  std::unique_ptr<WarningsWhileWriting> warnings_;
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
  if (StopSignals::Stopped()) {
    file_.Discard();
    reporter_.Flush();
    signals_->EndBySignal();
  }
  const int status = FinishOutput();
  // A signal during the last steps: the track is complete, and in place.
  if (StopSignals::Stopped()) signals_->EndBySignal();
  return status;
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
  int error = out.Flush() ? 0 : out.error();
  if (error == 0 && ::close(STDOUT_FILENO) != 0 && errno != EINTR) error = errno;
  if (error != 0) return Fail("cannot write standard output: " + ErrnoText(error));
  return kExitWritten;
}

// Creates the output file, or checks standard output; false after reporting why not.
bool Program::OpenOutput() {
  const std::string& path = options_.output;
  int outputFd = STDOUT_FILENO;
  if (path.empty() || path == "-") {
    if (const int error = StandardOutputError(); error != 0) {
      Fail("cannot write standard output: " + ErrnoText(error));
      return false;
    }
  } else {
    outputName_ = EscapeForMessage(path);
    if (IsAnInput(path, inputs_)) {
      Fail("cannot write " + outputName_ + ": it is also an input");
      return false;
    }
    // Before the temporary file exists, so that no signal can leave it behind.
    signals_ = std::make_unique<StopSignals>();
    int error = 0;
    if (!file_.Open(path, error)) {
      Fail("cannot create " + outputName_ + ": " + ErrnoText(error));
      return false;
    }
    outputFd = file_.fd();
    toFile_ = true;
    if (!file_.Replacing()) {
      // Written directly, the output may block (a FIFO that nobody reads):
      // a signal ends the program at once, as usual.
      if (StopSignals::Stopped()) signals_->EndBySignal();
      signals_.reset();
    }
  }
  output_ = std::make_unique<FdSink>(outputFd);
  warnings_ = std::make_unique<WarningsWhileWriting>(reporter_, *output_);
  writer_ = MakeTrackWriter(options_.format, *output_,
                            std::string(kProgram) + " " + std::string(kVersion));
  converter_ = std::make_unique<Converter>(*writer_, *warnings_);
  return true;
}

// Writes the track: the head, the points of every input in turn, until the
// output fails.
void Program::ConvertInputs() {
  writer_->Begin(TrackName(inputs_));
  bool sizesKnown = true;
  for (const InputFile& input : inputs_) {
    total_ += input.size;
    sizesKnown = sizesKnown && input.regular;
  }
  if (!sizesKnown) total_ = 0;
  for (const InputFile& input : inputs_) {
    if (output_->error() != 0 || StopSignals::Stopped()) break;
    ConvertInput(input);
  }
  reporter_.ClearProgress();
}

void Program::ConvertInput(const InputFile& input) {
  std::string error;
  platform::UniqueFd opened;
  if (!input.standardInput) {
    opened = OpenInput(input, error);
    if (!opened) {
      reporter_.Error(error);
      failed_ = true;
      return;
    }
  }
  const int fd = input.standardInput ? STDIN_FILENO : opened.Get();
  if (input.standardInput) TellHowToEndTerminalInput();
  converter_->BeginInput(input.name);
  for (;;) {
    // A pipe or a terminal may hold the read for as long as it likes.
    if (signals_ && !input.regular) signals_->WaitForInput(fd);
    if (StopSignals::Stopped()) break;
    const ssize_t got = ::read(fd, chunk_.get(), kReadSize);
    if (StopSignals::Stopped()) break;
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
  // Stopped by the output or a signal, the input is not at its end: no last
  // record to finish.
  if (output_->error() == 0 && !StopSignals::Stopped()) converter_->EndInput();
}

// Someone who runs the program with no file at a terminal sees it wait: says for what.
void Program::TellHowToEndTerminalInput() {
  if (::isatty(STDIN_FILENO) != 1) return;
  reporter_.Warn("reading the log from standard input (the terminal); end it with " +
                 EndOfInputKey() + " at the start of a line");
  reporter_.Flush();
}

// Ends the document, puts the output file in place (or closes standard
// output) and reports; returns the exit status. A track that could not be
// written is reported alone, with no count of records: they did not all get
// there, and a file of -o keeps what it held before.
int Program::FinishOutput() {
  std::string error;
  const bool complete = writer_->End(error);
  if (!complete) {
    reporter_.Error(error);
    failed_ = true;
  }
  int writeError = output_->Flush() ? 0 : output_->error();
  if (writeError == 0 && toFile_) {
    // An unfinished document does not replace the file.
    if (!complete) {
      file_.Discard();
    } else {
      file_.Commit(writeError);
    }
  } else if (writeError == 0 && ::close(STDOUT_FILENO) != 0 && errno != EINTR) {
    writeError = errno;
  }
  if (writeError != 0) {
    file_.Discard();
    return Fail("cannot write " + outputName_ + ": " + ErrnoText(writeError));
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
