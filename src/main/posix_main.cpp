// nmeawatch: watches the NMEA 0183 stream of a GPS receiver on a serial port,
// shows the GPRMC fix and appends each valid fix to FILEOUT.TXT.
//
// It reads the command line's options (app/messages.h) and runs the shell on the terminal,
// the termios serial port and the current directory; whatever way it ends, the terminal is put back
// before anything is printed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "app/shell.h"
#include "platform/device_error.h"
#include "platform/posix/posix_events.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/posix_source.h"
#include "platform/posix/terminal.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::string_view kManual = "the manual page, nmeawatch(1)";

// Prints "nmeawatch: <message>" on standard error.
void Complain(const char* message) {
  std::fprintf(stderr, "nmeawatch: %s\n", message);
}

// Prints `text` on `stream`; the exit status of a program whose whole work it is.
int PrintAll(const std::string& text, std::FILE* stream, int status) {
  std::fputs(text.c_str(), stream);
  return std::fflush(stream) == 0 ? status : kExitFailure;
}

// Puts /dev/null on any of descriptors 0 to 2 that is closed (a shell's
// "2>&-"), so that no descriptor the program opens, the terminal's, the
// serial port's or the log's, takes the place of a standard stream and gets
// its messages. False when that cannot be done.
bool KeepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so the lowest free one is fd itself.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

// Runs the program on the terminal; returns how it ended, once the terminal
// has been put back.
app::Outcome RunOnTerminal(const app::Options& options) {
  platform::PosixPort serial;
  // The signals are handled before the terminal changes, and until it has
  // been put back.
  platform::PosixEvents events(STDIN_FILENO, serial);
  platform::TerminalConsole console;
  platform::TerminalKeyboard keyboard(console);
  platform::PosixFileStore files(".");
  // The screen shows every fix before its record waits on the disk.
  files.BeforeSync([&console] { console.Present(); });
  console.UseEvents(events);
  app::Shell shell({console, keyboard, serial, files, events}, options);
  return shell.Run();
}

}  // namespace

int main(int argc, char** argv) {
  if (!KeepStandardDescriptorsOpen()) return kExitFailure;
  const app::CommandLine commandLine = app::ReadCommandLine(argc, argv);
  switch (commandLine.command) {
    case app::Command::kRun:
      break;
    case app::Command::kHelp:
      return PrintAll(app::UsageText(kManual), stdout, 0);
    case app::Command::kVersion:
      return PrintAll(app::VersionText(), stdout, 0);
    case app::Command::kUsageError:
      // The problem last, where the eye falls after the usage.
      return PrintAll(app::UsageText(kManual) + "nmeawatch: " + commandLine.problem + "\n", stderr,
                      kExitUsage);
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    Complain("standard input and output must be a terminal");
    return kExitFailure;
  }
  std::setlocale(LC_ALL, "");
  // Last resort for a failure no handler expects: the terminal first.
  std::set_terminate([] {
    platform::TerminalConsole::RestoreActive();
    std::fputs("nmeawatch: internal error\n", stderr);
    std::abort();
  });
  // The console lives inside RunOnTerminal, so by the time anything below is
  // printed the terminal has been restored.
  try {
    const app::Outcome outcome = RunOnTerminal(commandLine.options);
    for (const std::string& line : app::FailureReport(outcome))
      std::fprintf(stderr, "%s\n", line.c_str());
    return app::ExitStatus(outcome);
  } catch (const std::exception& e) {
    // Failures before the shell runs: the terminal or the signal handlers.
    Complain(e.what());
  }
  return kExitFailure;
}
