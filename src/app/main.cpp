// nmeawatch: watches the NMEA 0183 stream of a GPS receiver on a serial port,
// shows the GPRMC fix and appends each valid fix to FILEOUT.TXT.
//
// The program takes no options. It runs the shell on the terminal, the
// termios serial port and the current directory; whatever way it ends, the
// terminal is put back before anything is printed.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/shell.h"
#include "platform/device_error.h"
#include "platform/posix_events.h"
#include "platform/posix_file_store.h"
#include "platform/terminal.h"
#include "platform/tty_serial_port.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "nmeawatch: <message>" on standard error.
void Complain(const char* message) {
  std::fprintf(stderr, "nmeawatch: %s\n", message);
}

// Runs the program on the terminal; returns how it ended, once the terminal
// has been put back.
app::Outcome RunOnTerminal() {
  platform::TerminalConsole console;
  platform::TerminalKeyboard keyboard(console);
  platform::TtySerialPort serial;
  platform::PosixFileStore files(".");
  platform::PosixEvents events(STDIN_FILENO, serial);
  console.UseEvents(events);
  app::Shell shell({console, keyboard, serial, files, events});
  return shell.Run();
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::fputs("usage: nmeawatch (takes no options; see the manual page)\n", stderr);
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
    if (outcome.ending == app::Ending::kDeviceFailure) Complain(outcome.message.c_str());
    return app::ExitStatus(outcome);
  } catch (const std::exception& e) {
    // Failures before the shell runs: the terminal or the signal handlers.
    Complain(e.what());
  }
  return kExitFailure;
}
