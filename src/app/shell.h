// The application shell: start-up and title screen, the keyboard loop, and
// shutdown.
//
// Received data is handled by the core's ReceiveHandler, which the port's
// data notification runs between two steps of the shell (RunReception()).
// A termination signal ends the main loop once the bytes the port had
// received by then are handled (their fixes logged); what arrives later is
// not read.
// Run() returns how the program ended; Shutdown acts on that one ending
// (disarm, close, the bell after Escape) and the exit status follows from it.
// Before the port prompt, start-up names on row 19 a log that the first fix
// could not be written to, with the reason and that F1 turns saving off.
// F1 and F2 act at the port prompt as in the main loop (the prompt's line
// stays as typed); while that notice is shown, it says what F1 did. Without
// it F1 writes nothing: the save indicator shows the state at the next fix.
// With --reconnect (Options::reconnect) a port that goes away does not end
// the program: row 20 says it was lost and that Esc quits, the program
// waits for keys and opens the same open text again when the retry policy
// says (reconnect.h: about once a second for a device), and row 20 says
// when it is back; the screen, SaveFlag and the log go on as they were, and
// what had come of a sentence when the port went away is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core.h"
#include "app/options.h"
#include "app/reconnect.h"
#include "app/speed_hunt.h"
#include "platform/byte_source.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/file_store.h"
#include "platform/keyboard.h"

namespace app {

struct Devices {
  platform::Console& console;
  platform::Keyboard& keyboard;
  platform::ByteSource& serial;
  platform::FileStore& files;
  platform::Events& events;
};

// Why the program ended.
enum class Ending {
  kEscape,          // Escape in the main loop
  kEscapeAtPrompt,  // Escape at the port prompt: nothing was opened
  kStopSignal,      // a termination signal in the main loop
  kSignalAtPrompt,  // a termination signal at the port prompt
  kDeviceFailure,   // a device operation failed: see Outcome::message
};

struct Outcome {
  Ending ending = Ending::kEscape;
  int signal = 0;               // the signal's number, for the two signal endings
  std::string message;          // what failed, for a device failure
  bool portLost = false;        // the failure: the serial port hung up or went away
  bool connectionLost = false;  // ... or a network receiver's connection was closed
  // After a device failure: the fix the screen showed (its date and time,
  // status and position rows), nothing when no GPRMC sentence came.
  std::vector<std::string> lastFix;
};

// The exit status of an ending: 0 after Escape, 128 + the signal's number
// after a signal, 1 after a device failure.
int ExitStatus(const Outcome& outcome);

class Shell {
 public:
  // `options`: what the command line chose (options.h); none changes
  // anything by default.
  explicit Shell(Devices devices, Options options = {});

  // The options the shell runs with.
  const Options& Settings() const { return options_; }

  // StartUp, then MainLoop, then Shutdown; returns how the program ended.
  // A device failure is caught and reported in the outcome.
  Outcome Run();

  // The title screen start-up draws before the port prompt. It depends on
  // nothing, so a bench that runs the program many times can draw it once,
  // keep a copy of the screen, and put the copy back on the console before
  // each RunAfterTitle(), which is Run() without drawing it.
  void ShowTitle();
  Outcome RunAfterTitle();

  // Program-wide state, readable by tests.
  std::int16_t SaveFlag = 0;
  std::string PortText;
  std::string PortName;
  std::string OpenSpec;
  std::int16_t portNumber = 0;

  const Core& Logic() const { return core_; }
  const nmea::Receiver& Reception() const { return core_.Reception(); }
  const rmc::FieldTable& Fields() const { return core_.Fields(); }
  const rmc::RecordLog& Log() const { return core_.Log(); }

 private:
  // How start-up ended the program early (the port prompt abandoned), or
  // nothing when the main loop is to run.
  std::optional<Outcome> StartUp(bool showTitle);
  Outcome Run(bool showTitle);
  Outcome MainLoop();
  void Shutdown(const Outcome& outcome);
  void DrawLogo();
  // F1 (saving on and off) and F2 (the test line); other keys do nothing.
  void FunctionKey(std::string_view key);
  // On the way out after a termination signal: handles what the port had
  // received when it came, no more, so that its fixes are shown and logged.
  void HandleWhatWaits();
  // Runs ReceiveHandler when the port holds unread input, and shows what
  // the source is doing when that has changed. With --reconnect a port
  // that went away is closed and waited for instead of ending the program.
  void RunReception();
  // Row 20: what the source is doing (connecting, connected, listening).
  void ShowStatus();
  // The port went away: it is closed, what was being received of a
  // sentence dropped, row 20 says so, and the first attempt is set.
  void PortWentAway();
  // An attempt to open the port again; row 20 says when it is back.
  void TryReopen();
  // Arms the data notification: the hunt for the speed while it goes on,
  // then reception.
  void ArmReception();
  // The speed the line is set to.
  long LineSpeed() const;
  // OpenSpec for PortName at LineSpeed().
  void BuildOpenSpec();
  // While the speed is hunted for (--speed auto) and not found yet.
  bool Hunting() const;
  // The data notification's handler while hunting: hands what arrives to
  // the hunt, and what follows the sentence that settles it to reception.
  void HuntReception();
  // At the end of a step of the hunt: the next speed.
  void HuntStep();
  // Where the hunt stands, on its row.
  void ShowHunt();

  Devices d_;
  Options options_;
  Core core_;
  unsigned statusShown_ = 0;       // the source's StatusChanges() when last shown
  std::size_t statusWidth_ = 0;    // the length of the status shown
  std::optional<SpeedHunt> hunt_;  // with --speed auto
  platform::Clock::time_point stepEnds_{};
  // What start-up found would keep the log from being written, shown on row 19.
  std::optional<platform::AppendProblem> logProblem_;
  platform::SourceKind sourceKind_ = platform::SourceKind::kDevice;
  Reconnection reconnection_;
};

}  // namespace app
