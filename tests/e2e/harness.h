// Running a program on a pseudo-terminal and reading its screen the way a user
// would see it.
//
// How this works: TerminalSession opens a pseudo-terminal of the given size,
// starts the program on its slave side (own session, the slave as controlling
// terminal and as stdin, stdout and stderr, a clean environment, its own
// working folder), and keeps the master. Everything the program writes is fed
// into a libvterm terminal emulator; the emulator's own answers (to cursor or
// device-attribute queries) go back to the program. Reading happens only while
// the test waits: every wait is a poll() on the master (and the program's
// pidfd) with a deadline, never a sleep. A wait ends as soon as its answer
// is known: when what it waits for holds, when the program has ended and
// all its output is read, or when the program has been idle for 0.5 s
// (every thread blocked in poll or epoll_wait with no time limit, nothing
// written), since then nothing changes until the test gives it input.
// The time-out is the last resort, for a program that is busy but gets
// nowhere. SerialPty is a second pseudo-terminal that stands for the
// receiver's serial line: the program opens its slave by path, the test
// writes to its master.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using Millis = std::chrono::milliseconds;

// Waits scale with this: generous when the program runs under the
// sanitizers. A wait reaches it only when the program is busy but never gets
// to what the test waits for; see WaitUntil.
Millis DefaultTimeout();

// Keys as a terminal sends them (xterm).
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kF2 = "\x1bOQ";
inline constexpr std::string_view kF3 = "\x1bOR";
inline constexpr std::string_view kF4 = "\x1bOS";
inline constexpr std::string_view kF5 = "\x1b[15~";
inline constexpr std::string_view kF10 = "\x1b[21~";
inline constexpr std::string_view kEnter = "\r";

// How a program ended.
struct ExitStatus {
  bool exited = false;  // by exit(); otherwise by a signal
  int code = 0;         // the exit code, or the signal's number
};

// A cell's colour as the terminal shows it.
struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A terminal emulator (libvterm, xterm-like, UTF-8, with the alternate
// screen) and what its screen shows, 1-based.
class Emulator {
 public:
  // output receives the emulator's answers to queries in what it is fed;
  // callbacks, when given, are told of what the output does to the screen.
  Emulator(int rows, int columns, VTermOutputCallback* output, void* outputUser,
           const VTermScreenCallbacks* callbacks = nullptr, void* callbacksUser = nullptr);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Takes what a program wrote.
  void Feed(const char* data, std::size_t size);
  // Changes the size; the screen keeps what fits.
  void Resize(int rows, int columns);
  // The colours a terminal theme gives text that sets none (then a reset).
  void SetDefaultColours(const std::optional<Rgb>& foreground,
                         const std::optional<Rgb>& background);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // A cell that holds nothing reads as a blank.
  char32_t CodePointAt(int row, int column) const;
  std::u32string RowCodePoints(int row) const;
  std::string RowText(int row) const;                       // UTF-8, all columns
  std::string Text(int row, int column, int length) const;  // UTF-8
  std::string Dump() const;  // every row, numbered, for failure messages
  Rgb Foreground(int row, int column) const;
  Rgb Background(int row, int column) const;
  bool DefaultBackground(int row, int column) const;
  // Where the cursor is, 1-based {row, column}.
  std::pair<int, int> Cursor() const;
  // Whether what is written next shows in the terminal's own colours,
  // without bold, reverse video or underline: the pen a shell expects.
  bool PlainPen() const;

 private:
  VTermScreenCell Cell(int row, int column) const;

  int rows_, columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// The receiver's side of a serial line.
class SerialPty {
 public:
  SerialPty();
  ~SerialPty();
  SerialPty(const SerialPty&) = delete;
  SerialPty& operator=(const SerialPty&) = delete;

  // The path the program opens, e.g. /dev/pts/7.
  const std::string& SlavePath() const { return slavePath_; }
  // The master, non-blocking: the test writes the receiver's bytes here.
  int MasterFd() const { return master_; }
  // Writes all of bytes, waiting for room with poll() up to the timeout.
  // Returns false when the time ran out first.
  bool Write(std::string_view bytes, Millis timeout = DefaultTimeout());
  // The bytes written that wait in the line's input queue, not yet read by
  // the program (0 once the line is closed).
  std::size_t Unread() const;
  // Hangs the line up: the holder of the slave sees end of file or EIO.
  void Close();

 private:
  int master_ = -1;
  int slave_ = -1;  // kept so that the line lives before the program opens it
  std::string slavePath_;
};

class TerminalSession {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::filesystem::path workDir;  // also HOME
    int rows = 25;
    int columns = 80;
    std::vector<std::string> extraEnv;  // "NAME=value", added to the clean set
    // The emulator's default colours (a theme); libvterm's own when unset.
    std::optional<Rgb> defaultForeground;
    std::optional<Rgb> defaultBackground;
    // The character set the emulator reads the program's output in (such
    // as "ISO-8859-1"); UTF-8 when empty.
    std::string outputCharset;
  };

  explicit TerminalSession(Options options);
  // Ends the program (SIGKILL) when it is still running.
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  pid_t Pid() const { return pid_; }
  int Rows() const { return emulator_.Rows(); }
  int Columns() const { return emulator_.Columns(); }

  // Changes the terminal's size, as a window resize does (the program gets
  // SIGWINCH); the emulator keeps what fits.
  void Resize(int rows, int columns);

  // Stops (or restarts) the terminal's output as a terminal that no longer
  // reads does: from then on the program's writes to it do not complete.
  void StopOutput(bool stop);

  // How many bytes the program has written that the terminal has not read
  // yet: while the test reads nothing (waits on the serial line or on files
  // alone), a terminal that has stopped reading, and its queue filling.
  std::size_t UnreadOutput() const;

  // Sends bytes as typed keys, in one write.
  void SendKeys(std::string_view bytes);
  // Sends a lone Escape and lets time pass (reading the screen meanwhile)
  // so that it is not taken for the start of a key sequence: longer than
  // the monitor's escape time (200 ms).
  void SendEscape(Millis pause = Millis(300));

  // Reads what the program wrote until nothing comes for quiet or until the
  // timeout passes. Returns true when the output went quiet.
  bool Settle(Millis quiet = Millis(100), Millis timeout = DefaultTimeout());
  // Reads output until pred() holds; pred is checked after each read and at
  // least every 20 ms, so it may look at files the program writes as well.
  // Ends early, returning what pred then says, once the program has ended
  // or has been idle for a while; at the latest after the timeout. Returns
  // whether pred holds.
  bool WaitUntil(const std::function<bool()>& pred, Millis timeout = DefaultTimeout());
  // Whether an idle program ends a wait (as above). A test whose program is
  // fed by something of its own pace (a simulator that sends once a second)
  // turns it off: then only the timeout does.
  bool idleEndsWaits = true;
  // Waits until the text appears at row, column (1-based).
  bool WaitForText(int row, int column, std::string_view utf8, Millis timeout = DefaultTimeout());
  // Writes bytes to the serial line while reading the screen, so that neither
  // side waits on the other. Returns false when the time ran out.
  bool WriteSerial(SerialPty& serial, std::string_view bytes, Millis timeout = DefaultTimeout());

  // The program's end, once it has ended; waits up to the timeout, or until
  // the program has been idle for a while (nothing when it still runs).
  std::optional<ExitStatus> WaitForExit(Millis timeout = DefaultTimeout());
  // The same without reading the program's output meanwhile, as a terminal
  // that has stopped reading.
  std::optional<ExitStatus> WaitForExitUnread(Millis timeout = DefaultTimeout());
  bool Running();
  // Whether the program is idle now: it runs and waits for input with no
  // time limit.
  bool ProgramIdle();
  // Reads output until the program is idle: every write it was going to
  // make has been made (some may still be on their way to the screen).
  // Returns false when the timeout passed first or the program ended.
  bool WaitForIdle(Millis timeout = DefaultTimeout());

  // The screen, 1-based. A cell that holds nothing reads as a blank.
  const Emulator& Screen() const { return emulator_; }
  char32_t CodePointAt(int row, int column) const { return emulator_.CodePointAt(row, column); }
  std::u32string RowCodePoints(int row) const { return emulator_.RowCodePoints(row); }
  std::string RowText(int row) const { return emulator_.RowText(row); }  // UTF-8
  std::string Text(int row, int column, int length) const {
    return emulator_.Text(row, column, length);  // UTF-8
  }
  std::string ScreenDump() const { return emulator_.Dump(); }
  Rgb Foreground(int row, int column) const { return emulator_.Foreground(row, column); }
  Rgb Background(int row, int column) const { return emulator_.Background(row, column); }
  bool DefaultBackground(int row, int column) const {
    return emulator_.DefaultBackground(row, column);
  }

  // Everything the program wrote to the terminal, raw (the last few MB).
  const std::string& Transcript() const { return transcript_; }
  // The settings of the program's terminal as it leaves them.
  termios TerminalModes() const;
  // The settings the terminal had before the program started.
  const termios& InitialModes() const { return initialModes_; }

 private:
  // One poll() on the master (and the pidfd) for at most timeout; feeds what
  // arrived to the emulator. Returns false when nothing arrived.
  bool PumpOnce(Millis timeout);
  void Feed(const char* data, std::size_t size);
  void Reap(int flags);

  int master_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  bool masterDone_ = false;  // the slave side is closed: no more output
  std::string slavePath_;
  termios initialModes_{};
  Emulator emulator_;
  std::string transcript_;
  void* charset_ = nullptr;  // iconv_t to UTF-8, for a non-UTF-8 output
};

// UTF-8 of one code point / of a string of them.
std::string Utf8(char32_t c);
std::string Utf8(const std::u32string& s);

}  // namespace e2e
