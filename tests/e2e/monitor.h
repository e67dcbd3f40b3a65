// What the end-to-end tests know about nmeawatch: how to start it on its
// terminal with a serial line, and the model of what its screen and its log
// must hold after a given stream of received bytes (support/monitor_model.h,
// which the reception fuzz target judges by as well).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "support/monitor_model.h"
#include "support/test_support.h"

namespace e2e {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

// The Unicode glyph a terminal shows for a code page 437 byte (0x00 as a blank).
char32_t Cp437(unsigned char byte);
std::u32string Cp437(std::string_view bytes);

// The logo's part of the screen: rows 3 to 11, columns 31 to 50, drawn in
// pixels, so its cells hold block characters rather than text.
bool InLogoBox(int row, int column);

// The screen and the log the program must show after the start-up and the
// bytes fed so far.
using MonitorModel = testing_support::MonitorModel;

// Differences between the terminal and the model on rows first..last, one line
// each; empty when they agree. Cells the model never wrote must be blank,
// except in the logo box, which is not compared.
std::string CompareRows(const TerminalSession& terminal, const MonitorModel& model, int first,
                        int last);
// Waits until the terminal agrees with the model on rows first..last (one
// screen update may reach the terminal in pieces). Returns the last
// difference, empty when they agree.
std::string WaitForRows(TerminalSession& terminal, const MonitorModel& model, int first = 1,
                        int last = kScreenRows, Millis timeout = DefaultTimeout());

// The program under test: its own folder, serial line and terminal.
class Monitor {
 public:
  Monitor();
  // The program's command-line arguments, for the starts below.
  std::vector<std::string> arguments;
  // Starts the program on a terminal of the given size, with the given
  // additions to its environment, and waits for the port prompt.
  void Start(int rows = kScreenRows, int columns = kScreenColumns,
             std::vector<std::string> env = {});
  // Starts the program and returns at once: run by wrapper (a program and
  // its arguments put before nmeawatch, such as prlimit or setpriv; none
  // when empty) on a terminal of the given size.
  void StartSession(const std::vector<std::string>& wrapper, int rows, int columns,
                    std::vector<std::string> env);
  // Types the answer and Enter at the prompt.
  void Answer(std::string_view portText);
  // Start(), answers with the serial line's path, waits for the waiting line.
  void StartOnSerial();

  TerminalSession& Terminal() { return *terminal_; }
  const TerminalSession& Terminal() const { return *terminal_; }
  SerialPty& Serial() { return serial_; }
  const std::filesystem::path& Folder() const { return dir_.path(); }
  std::filesystem::path LogPath() const { return dir_.path() / "FILEOUT.TXT"; }
  // FILEOUT.TXT's bytes, or nothing when the file is absent.
  std::optional<std::string> LogFile() const;
  // Waits until FILEOUT.TXT holds exactly `expected`: the screen shows a fix
  // before its record is written. Returns the file's bytes as last read
  // (nothing when it is absent).
  std::optional<std::string> WaitForLog(std::string_view expected,
                                        Millis timeout = DefaultTimeout());

  // Sends bytes on the serial line and waits until the program has shown the
  // last of them on the activity line. marker must not occur in bytes: it is
  // sent last and its glyph tells that everything before it was handled.
  // Returns false on a timeout.
  bool Replay(std::string_view bytes, unsigned char marker, Millis timeout);

 private:
  testing_support::TempDir dir_;
  SerialPty serial_;
  std::unique_ptr<TerminalSession> terminal_;
};

// The program run from an interactive bash, whose job control (Ctrl-Z, bg,
// fg) is real: bash gives the terminal to the job it runs in the
// foreground, and stops and continues it.
class ShellMonitor {
 public:
  // Starts bash (no start-up files, the prompt "shell$ ") with the given
  // additions to its environment, and waits for its prompt.
  explicit ShellMonitor(int rows = kScreenRows, int columns = kScreenColumns,
                        std::vector<std::string> env = {});
  // Types the program's path at the prompt, answers the port prompt with
  // the serial line and waits for the waiting line.
  void StartMonitor();

  TerminalSession& Terminal() { return *terminal_; }
  SerialPty& Serial() { return serial_; }
  std::filesystem::path LogPath() const { return dir_.path() / "FILEOUT.TXT"; }
  // FILEOUT.TXT's bytes, empty when it is absent.
  std::string LogFile() const;
  // The program's process (the shell's one child), -1 when there is none.
  pid_t MonitorPid() const;
  // Waits until the shell has shown its prompt after the transcript's first
  // `from` bytes.
  bool WaitForPrompt(std::size_t from, Millis timeout = DefaultTimeout());

 private:
  testing_support::TempDir dir_;
  SerialPty serial_;
  std::unique_ptr<TerminalSession> terminal_;
};

// The state letter of a process in /proc (R, S, T for stopped, ...); 0
// when it is gone.
char ProcessState(pid_t pid);

// Texts the program shows at start-up, by which a test knows where it is.
using testing_support::kPortPrompt;
using testing_support::kWaitingLine;

// Everything the program wrote after it last left the alternate screen: the
// message it prints once the terminal is restored (all of its output when
// it never left it).
std::string AfterRestore(const TerminalSession& session);

// How the settings of the program's terminal differ from those it had
// before the program started, one flag word or control character at a
// time; empty when they are the same.
std::string ModesNotRestored(const TerminalSession& session);

// Presses Escape and waits for the program to end. Returns what went
// otherwise than an end by itself with status 0 (still running, a signal,
// another status, with the message it printed); empty when it ended so.
std::string EndWithEscape(TerminalSession& session, Millis timeout = DefaultTimeout());

// The program's path in the build folder. To run it, use MonitorCommand(),
// which runs a build for another machine through its emulator.
std::filesystem::path MonitorBinary();
// The command that runs it here: its path, after the emulator's command for
// a build of another machine (testing_support::ProgramCommand).
std::vector<std::string> MonitorCommand();

// The byte value that bytes does not hold (for Monitor::Replay), preferring
// printable ones.
std::optional<unsigned char> AbsentByte(std::string_view bytes);

}  // namespace e2e
