// nmeawatch on Windows: watches the NMEA 0183 stream of a GPS receiver on a
// COM port, shows the GPRMC fix and appends each valid fix to FILEOUT.TXT.
//
// It reads the command line's options (app/messages.h) and runs the shell on the console, the
// COM port and the current folder; whatever way it ends, the console is given back before anything
// is printed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "app/shell.h"
#include "platform/device_error.h"
#include "platform/windows/console_keys.h"
#include "platform/windows/console_screen.h"
#include "platform/windows/win_events.h"
#include "platform/windows/win_file_store.h"
#include "platform/windows/win_source.h"
#include "platform/windows/win_text.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::string_view kManual = "README-windows.txt";

void Complain(const std::string& message) {
  platform::PrintToStandardError("nmeawatch: " + message);
}

// Prints each line of `text` on standard error.
void ComplainLines(const std::string& text) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    platform::PrintToStandardError(text.substr(from, end - from));
    from = end + 1;
  }
}

// Prints `text` on standard output (text mode: line ends as Windows has
// them); the exit status of a program whose whole work it is.
int PrintToStandardOutput(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

app::Outcome RunOnConsole(const app::Options& options) {
  platform::ConsoleInput input(GetStdHandle(STD_INPUT_HANDLE));
  platform::WinConsole console(input);
  platform::ConsoleKeyboard keyboard(input);
  platform::WinPort serial;
  platform::WinFileStore files(".");
  // The screen shows every fix before its record waits on the disk.
  files.BeforeSync([&console] { console.Present(); });
  platform::WinEvents events(
      input.Handle(), [&serial] { return serial.ReadEvent(); },
      [&input] { return input.KeysQueued(); }, [&serial] { return serial.Buffered(); });
  events.WhenSourceDue([&serial] { return serial.MsUntilDue(); });
  console.UseEvents(events);
  app::Shell shell({console, keyboard, serial, files, events}, options);
  return shell.Run();
}

}  // namespace

int main(int argc, char** argv) {
  const app::CommandLine commandLine = app::ReadCommandLine(argc, argv);
  switch (commandLine.command) {
    case app::Command::kRun:
      break;
    case app::Command::kHelp:
      return PrintToStandardOutput(app::UsageText(kManual));
    case app::Command::kVersion:
      return PrintToStandardOutput(app::VersionText());
    case app::Command::kUsageError:
      // The problem last, where the eye falls after the usage.
      ComplainLines(app::UsageText(kManual));
      Complain(commandLine.problem);
      return kExitUsage;
  }
  // Last resort for a failure no handler expects: the console first.
  std::set_terminate([] {
    platform::WinConsole::RestoreActive();
    Complain("internal error");
    std::abort();
  });
  int status = kExitFailure;
  // The console lives inside RunOnConsole, so by the time anything below is
  // printed it has been given back.
  try {
    const app::Outcome outcome = RunOnConsole(commandLine.options);
    for (const std::string& line : app::FailureReport(outcome))
      platform::PrintToStandardError(line);
    status = app::ExitStatus(outcome);
  } catch (const std::exception& e) {
    // Failures before the shell runs: no console, no stop event.
    Complain(e.what());
  }
  // A console being closed waits for this before it ends the process.
  platform::WinEvents::Finished();
  return status;
}
