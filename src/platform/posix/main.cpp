// nmeawatch: watches the NMEA 0183 stream of a GPS receiver on a serial port,
// shows the GPRMC fix and appends each valid fix to FILEOUT.TXT.
//
// The program takes no options but --help (-h) and --version. It runs the shell on the terminal,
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

#include "app/shell.h"
#include "platform/device_error.h"
#include "platform/posix/posix_events.h"
#include "platform/posix/posix_file_store.h"
#include "platform/posix/terminal.h"
#include "platform/posix/tty_serial_port.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: nmeawatch\n"
    "Watches the NMEA 0183 stream of a GPS receiver on a serial port: asks for the\n"
    "port, shows the GPRMC fix and appends each valid fix to FILEOUT.TXT in the\n"
    "current directory. Keys: Esc ends, F1 turns saving on and off, F2 shows\n"
    "the saving state. See the manual page, nmeawatch(1).\n"
    "\n"
    "  -h, --help     print this and exit\n"
    "      --version  print the version and exit\n";

// Prints "nmeawatch: <message>" on standard error.
void Complain(const char* message) {
  std::fprintf(stderr, "nmeawatch: %s\n", message);
}

// A screen row for standard error: bytes from the serial line may be in
// it, and only printable ASCII goes to the user's terminal.
std::string Printable(const std::string& row) {
  std::string out;
  for (const char c : row) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return out;
}

// What the screen showed when a device failed, so that it is not lost with
// the screen, and what to do when the receiver went away.
void ReportLastFix(const app::Outcome& outcome) {
  if (!outcome.lastFix.empty()) {
    std::fputs("nmeawatch: the last fix on the screen:\n", stderr);
    for (const std::string& row : outcome.lastFix)
      std::fprintf(stderr, "  %s\n", Printable(row).c_str());
  }
  if (outcome.portLost)
    Complain("plug the receiver back in (or check its cable) and start nmeawatch again");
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
app::Outcome RunOnTerminal() {
  platform::TtySerialPort serial;
  // The signals are handled before the terminal changes, and until it has
  // been put back.
  platform::PosixEvents events(STDIN_FILENO, serial);
  platform::TerminalConsole console;
  platform::TerminalKeyboard keyboard(console);
  platform::PosixFileStore files(".");
  // The screen shows every fix before its record waits on the disk.
  files.BeforeSync([&console] { console.Present(); });
  console.UseEvents(events);
  app::Shell shell({console, keyboard, serial, files, events});
  return shell.Run();
}

}  // namespace

int main(int argc, char** argv) {
  if (!KeepStandardDescriptorsOpen()) return kExitFailure;
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs("nmeawatch " NMEAWATCH_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (argc > 1) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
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
    const app::Outcome outcome = RunOnTerminal();
    if (outcome.ending == app::Ending::kDeviceFailure) {
      Complain(outcome.message.c_str());
      ReportLastFix(outcome);
    }
    return app::ExitStatus(outcome);
  } catch (const std::exception& e) {
    // Failures before the shell runs: the terminal or the signal handlers.
    Complain(e.what());
  }
  return kExitFailure;
}
