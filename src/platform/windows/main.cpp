// nmeawatch on Windows: watches the NMEA 0183 stream of a GPS receiver on a
// COM port, shows the GPRMC fix and appends each valid fix to FILEOUT.TXT.
//
// The program takes no options. It runs the shell on the console, the COM
// port and the current folder; whatever way it ends, the console is given
// back before anything is printed.
#include <windows.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "app/shell.h"
#include "platform/device_error.h"
#include "platform/windows/com_port.h"
#include "platform/windows/console_keys.h"
#include "platform/windows/console_screen.h"
#include "platform/windows/win_events.h"
#include "platform/windows/win_file_store.h"
#include "platform/windows/win_text.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& message) {
  platform::PrintToStandardError("nmeawatch: " + message);
}

// A screen row for standard error: bytes from the serial line may be in
// it, and only printable ASCII goes to the user's console.
std::string Printable(const std::string& row) {
  std::string out;
  for (const char c : row) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return out;
}

void ReportLastFix(const app::Outcome& outcome) {
  if (!outcome.lastFix.empty()) {
    Complain("the last fix on the screen:");
    for (const std::string& row : outcome.lastFix)
      platform::PrintToStandardError("  " + Printable(row));
  }
  if (outcome.portLost)
    Complain("plug the receiver back in (or check its cable) and start nmeawatch again");
}

app::Outcome RunOnConsole() {
  platform::ConsoleInput input(GetStdHandle(STD_INPUT_HANDLE));
  platform::WinConsole console(input);
  platform::ConsoleKeyboard keyboard(input);
  platform::ComPort serial;
  platform::WinFileStore files(".");
  // The screen shows every fix before its record waits on the disk.
  files.BeforeSync([&console] { console.Present(); });
  platform::WinEvents events(
      input.Handle(), [&serial] { return serial.ReadEvent(); },
      [&input] { return input.KeysQueued(); }, [&serial] { return serial.Buffered(); });
  console.UseEvents(events);
  app::Shell shell({console, keyboard, serial, files, events});
  return shell.Run();
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    platform::PrintToStandardError("usage: nmeawatch (takes no options; see README-windows.txt)");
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
    const app::Outcome outcome = RunOnConsole();
    if (outcome.ending == app::Ending::kDeviceFailure) {
      Complain(outcome.message);
      ReportLastFix(outcome);
    }
    status = app::ExitStatus(outcome);
  } catch (const std::exception& e) {
    // Failures before the shell runs: no console, no stop event.
    Complain(e.what());
  }
  // A console being closed waits for this before it ends the process.
  platform::WinEvents::Finished();
  return status;
}
