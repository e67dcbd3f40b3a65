// What the fault tests need beyond the end-to-end harness: a second terminal
// emulator that watches what a real terminal would do with the program's
// output, a monitor that can be started under a wrapper (resource limits,
// another user) on a terminal of any size, and checks of the log and of the
// terminal after the program ended.
//
// How this works: Mirror feeds everything the program wrote (the session's
// transcript) into a libvterm emulator of its own, with callbacks that record
// every terminal property the output sets (window title, icon name, mouse
// modes, reverse video, alternate screen, cursor visibility) and every answer
// the emulator would send back (to cursor-position or device-attribute
// queries). The harness's own emulator keeps answering for real, so a query
// that slipped through would reach the program as keys. Mirror::Resize
// resizes its emulator and then the session's (which sets the size of the
// program's pseudo-terminal, so the kernel sends SIGWINCH to the program, as
// a terminal window being resized does). FaultMonitor keeps the independent
// screen and log model of tests/e2e in step with the bytes it sends, and
// Sync() ends each step with a marker byte that the program must show on the
// activity line, so a check never looks at a screen the program has not
// finished drawing.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace faults {

using e2e::Millis;

// A second emulator fed with the program's output.
class Mirror {
 public:
  Mirror(e2e::TerminalSession& session, int rows, int columns);
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // Feeds what the program wrote since the last call.
  void Sync();
  // Resizes this emulator, then the session (its emulator and the
  // program's terminal).
  void Resize(int rows, int columns);

  int Rows() const { return emulator_->Rows(); }
  int Columns() const { return emulator_->Columns(); }
  // 1-based; an empty cell reads as a blank.
  char32_t CodePointAt(int row, int column) const { return emulator_->CodePointAt(row, column); }
  std::string Text(int row, int column, int length) const {
    return emulator_->Text(row, column, length);  // UTF-8
  }
  std::string Dump() const { return emulator_->Dump(); }

  // Every window title and icon name the output set, and other properties
  // that only an escape sequence can set ("mouse 1", "reverse 1").
  const std::vector<std::string>& Intrusions() const { return intrusions_; }
  // What the emulator would have answered to queries in the output.
  const std::string& Answers() const { return answers_; }
  bool AltScreen() const { return altScreen_; }
  bool CursorVisible() const { return cursorVisible_; }
  // 1-based {row, column}.
  std::pair<int, int> Cursor() const { return emulator_->Cursor(); }
  bool PlainPen() const { return emulator_->PlainPen(); }

 private:
  static int OnProperty(VTermProp prop, VTermValue* value, void* user);
  static void OnOutput(const char* bytes, std::size_t length, void* user);

  e2e::TerminalSession& session_;
  VTermScreenCallbacks callbacks_{};
  std::unique_ptr<e2e::Emulator> emulator_;
  std::size_t fed_ = 0;
  std::vector<std::string> intrusions_;
  std::string answers_;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
};

// How the program draws a byte: its code page 437 glyph, or without a UTF-8
// locale the byte itself when it is printable ASCII, a blank for the blank
// glyphs (0x00, 0x20, 0xFF) and "?" for every other.
enum class Glyphs { kCp437, kAscii };
char32_t GlyphOf(unsigned char byte, Glyphs glyphs);

// Differences between the mirror's screen and the model, rows first..last,
// one line per differing row; empty when they agree. Cells past column 80 or
// row 25 must be blank; the logo box is not compared.
std::string ScreenDiff(const Mirror& mirror, const e2e::MonitorModel& model, int first, int last,
                       Glyphs glyphs = Glyphs::kCp437);

// How a monitor is started.
struct Launch {
  std::vector<std::string> wrapper;  // program and arguments put before nmeawatch
  int rows = 25;
  int columns = 80;
  std::vector<std::string> extraEnv;
  bool asciiLocale = false;  // LC_ALL=C: the program draws ASCII only
};

// The program under test, with its own folder, serial line, terminal, mirror
// and model.
class FaultMonitor {
 public:
  explicit FaultMonitor(Launch launch = {});
  ~FaultMonitor();

  // Starts the program and waits for the port prompt.
  void Start();
  // Types the answer and Enter.
  void Answer(std::string_view portText);
  // Start(), answers with the serial line's path, waits for the waiting line;
  // from here on the model follows.
  void StartOnSerial();

  e2e::TerminalSession& Terminal() { return monitor_.Terminal(); }
  e2e::SerialPty& Serial() { return monitor_.Serial(); }
  Mirror& Screen() { return *mirror_; }
  e2e::MonitorModel& Model() { return *model_; }
  const std::filesystem::path& Folder() const { return monitor_.Folder(); }
  std::filesystem::path LogPath() const { return monitor_.LogPath(); }
  // FILEOUT.TXT's bytes; empty when it is absent.
  std::string LogFile() const;
  // Waits until FILEOUT.TXT holds the model's records (the screen shows a
  // fix before its record is written); returns its bytes as last read.
  std::string WaitForLog(Millis timeout = e2e::DefaultTimeout());
  // The glyph the program draws for a byte in its locale.
  char32_t Glyph(unsigned char byte) const;

  // Sends bytes on the serial line (the model takes them too). Returns false
  // when the program did not take them in time.
  bool Send(std::string_view bytes, Millis timeout = e2e::DefaultTimeout());
  // Sends a marker byte that nothing sent since the last Sync holds and that
  // the activity line does not show yet, and waits until it shows there.
  bool Sync(Millis timeout = e2e::DefaultTimeout());
  // Tells Sync that the test has seen the program handle everything sent so
  // far (its own wait for a screen only the last bytes can make).
  void Synced();
  // Waits until the mirror agrees with the model on rows first..last.
  // Returns the last difference (empty when they agree).
  std::string WaitForScreen(int first = 1, int last = 25, Millis timeout = e2e::DefaultTimeout());

 private:
  Launch launch_;
  Glyphs glyphs_;
  e2e::Monitor monitor_;  // folder, serial line and terminal
  std::unique_ptr<Mirror> mirror_;
  std::optional<e2e::MonitorModel> model_;
  bool sentSinceSync_[256] = {};
};

// The message the program printed once the terminal was restored.
using e2e::AfterRestore;

// What is not as it was before the program started (terminal modes, the
// alternate screen, the cursor); empty when the terminal is restored.
std::string NotRestored(const e2e::TerminalSession& session, Mirror& mirror);

// Escape ends the program by itself with status 0 and the terminal as it
// was; returns what went otherwise, empty when all did.
std::string EndWithEscape(FaultMonitor& m);

// Hangs up the program's terminal as a dropped SSH connection or a closed
// terminal window does: the session's pseudo-terminal master is closed (its
// descriptor then reads /dev/null, so the session sees the end of output).
void HangUpTerminal(const e2e::TerminalSession& session);

// The records the model derives from each sentence, in order.
std::vector<std::string> RecordsOf(const std::vector<std::string>& sentences);

// How many whole records of `records`, from the first, `log` consists of;
// nothing when it is not exactly such a prefix (a half record, a record out
// of order or one that was never sent).
std::optional<std::size_t> WholeRecordPrefix(std::string_view log,
                                             const std::vector<std::string>& records);

// A valid GPRMC sentence with a fix, different for each i, of fixed length.
std::string FixSentence(int i);
// FixSentence(0) to FixSentence(count - 1).
std::vector<std::string> FixSentences(std::size_t count);
// parts[from] to parts[to - 1] run together.
std::string Joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to);

// nmeawatch's path in the build folder.
std::string MonitorPath();

}  // namespace faults
