/*
 * Starts nmeawatch in a terminal session, either directly or from an interactive bash, and turns
 * its screen, log, process state and terminal settings into values a test can compare. A session
 * has to be started before anything is typed, replayed or waited for, because the helpers work
 * through the session object that the start creates. Waiting is done by handing a condition to the
 * session's WaitUntil, which samples the screen or the log again until it holds. A start-up step
 * that does not show its expected text throws with a screen dump, while later waits and checks
 * report through their return value.
 */
#include "monitor.h"

#include <termios.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace e2e {
namespace {

// Code page 437 as IBM PC screens show it, control bytes included.
constexpr char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

}  // namespace

char32_t Cp437(unsigned char byte) {
  // An unsigned char ranges over 0 to 255, exactly the table's 256 entries, so no bounds check is
  // needed.
  return kCp437[byte];
}

std::u32string Cp437(std::string_view bytes) {
  std::u32string s;
  // The loop variable is unsigned char on purpose: where plain char is signed, a byte such as 0x80
  // would otherwise be negative.
  for (unsigned char b : bytes) s.push_back(Cp437(b));
  return s;
}

bool InLogoBox(int row, int column) {
  return row >= 3 && row <= 11 && column >= 31 && column <= 50;
}

std::string CompareRows(const TerminalSession& terminal, const MonitorModel& model, int first,
                        int last) {
  // Both versions of a row are built in full, even after a mismatch, so that the report shows the
  // two whole lines one above the other.
  std::ostringstream out;
  for (int row = first; row <= last; ++row) {
    std::u32string want, got;
    bool differs = false;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const auto cell = model.Cell(row, column);
      const char32_t shown = terminal.CodePointAt(row, column);
      // Only cells the model holds nothing for are skipped here; one it did write inside the box
      // is still compared. The same '~' goes into both strings, which keeps the columns aligned in
      // the report without counting as a difference.
      if (!cell && InLogoBox(row, column)) {
        want.push_back(U'~');
        got.push_back(U'~');
        continue;
      }
      const char32_t expected = cell ? Cp437(*cell) : U' ';
      want.push_back(expected);
      got.push_back(shown);
      differs = differs || shown != expected;
    }
    if (differs)
      out << "row " << row << "\n  want |" << Utf8(want) << "|\n  got  |" << Utf8(got) << "|\n";
  }
  return out.str();
}

std::string WaitForRows(TerminalSession& terminal, const MonitorModel& model, int first, int last,
                        Millis timeout) {
  // Captured by reference and overwritten at each check, so after a timeout it still holds the
  // latest comparison.
  std::string diff;
  terminal.WaitUntil(
      [&] {
        diff = CompareRows(terminal, model, first, last);
        return diff.empty();
      },
      timeout);
  return diff;
}

std::filesystem::path MonitorBinary() {
  return testing_support::BinaryDir() / "nmeawatch";
}

std::vector<std::string> MonitorCommand() {
  return testing_support::ProgramCommand(MonitorBinary());
}

std::optional<unsigned char> AbsentByte(std::string_view bytes) {
  // Marks each value that occurs, then tries the preferred characters in order: if bytes holds '~'
  // but no '#', the result is '#'.
  bool seen[256] = {};
  for (unsigned char b : bytes) seen[b] = true;
  for (unsigned char b : std::string_view("~#@!%&+=^`|")) {
    if (!seen[b]) return b;
  }
  // The fallback leaves out 0, which Cp437 turns into a blank, as well as '$', which starts a
  // sentence, and the line feed. Nothing is returned only when all the other 253 values occur in
  // bytes.
  for (int b = 1; b < 256; ++b)
    if (!seen[b] && b != '$' && b != '\n') return static_cast<unsigned char>(b);
  return std::nullopt;
}

Monitor::Monitor() = default;

void Monitor::StartSession(const std::vector<std::string>& wrapper, int rows, int columns,
                           std::vector<std::string> env) {
  TerminalSession::Options o;
  // The order matters: the wrapper's words come first, then the command that runs nmeawatch, then
  // its own arguments. The member `arguments` is read here, so a test has to fill it before
  // starting.
  o.argv = wrapper;
  for (std::string& word : MonitorCommand()) o.argv.push_back(std::move(word));
  o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
  o.workDir = dir_.path();
  o.rows = rows;
  o.columns = columns;
  o.extraEnv = std::move(env);
  // A second start replaces the session but keeps the folder and the serial line. The new session
  // is constructed before the old one is destroyed.
  terminal_ = std::make_unique<TerminalSession>(o);
}

void Monitor::Start(int rows, int columns, std::vector<std::string> env) {
  StartSession({}, rows, columns, std::move(env));
  if (!terminal_->WaitForText(15, 30, kPortPrompt))
    throw std::runtime_error("no port prompt on row 15:\n" + terminal_->ScreenDump());
  // The rest of the screen update that drew the prompt.
  terminal_->Settle();
}

void Monitor::Answer(std::string_view portText) {
  terminal_->SendKeys(portText);
  terminal_->SendKeys(kEnter);
}

void Monitor::StartOnSerial() {
  Start();
  Answer(serial_.SlavePath());
  if (!terminal_->WaitForText(22, 42, kWaitingLine))
    throw std::runtime_error("no waiting line on row 22:\n" + terminal_->ScreenDump());
}

std::optional<std::string> Monitor::LogFile() const {
  // With an error code, exists() does not throw; a failed lookup counts as an absent file.
  std::error_code ec;
  if (!std::filesystem::exists(LogPath(), ec)) return std::nullopt;
  return testing_support::ReadFile(LogPath());
}

std::optional<std::string> Monitor::WaitForLog(std::string_view expected, Millis timeout) {
  std::optional<std::string> log;
  terminal_->WaitUntil(
      [&] {
        log = LogFile();
        // Equality is required, so a record written only in part keeps the wait going, and a log
        // with extra bytes never satisfies it.
        return log && *log == expected;
      },
      timeout);
  return log;
}

bool Monitor::Replay(std::string_view bytes, unsigned char marker, Millis timeout) {
  // The view passed below points at this local, which outlives the call.
  const char m = static_cast<char>(marker);
  // The timeout is given to each of the three steps separately, so the whole call can take longer
  // than one timeout.
  if (!terminal_->WriteSerial(serial_, bytes, timeout)) return false;
  if (!terminal_->WriteSerial(serial_, std::string_view(&m, 1), timeout)) return false;
  const char32_t glyph = Cp437(marker);
  // Row 21, column 59 is where the latest received byte appears. If bytes held the marker too, its
  // glyph could show there early and end the wait before the rest was handled.
  return terminal_->WaitUntil([&] { return terminal_->CodePointAt(21, 59) == glyph; }, timeout);
}

ShellMonitor::ShellMonitor(int rows, int columns, std::vector<std::string> env) {
  TerminalSession::Options o;
  o.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  o.workDir = dir_.path();
  o.rows = rows;
  o.columns = columns;
  o.extraEnv = std::move(env);
  // WaitForPrompt searches for this same text, so the two must change together. Starting bash
  // without its start-up files keeps them from setting another prompt.
  o.extraEnv.push_back("PS1=shell$ ");
  terminal_ = std::make_unique<TerminalSession>(o);
  if (!WaitForPrompt(0)) throw std::runtime_error("no shell prompt:\n" + terminal_->ScreenDump());
}

void ShellMonitor::StartMonitor() {
  terminal_->SendKeys(testing_support::ShellCommand(MonitorCommand()) + "\r");
  if (!terminal_->WaitForText(15, 30, kPortPrompt))
    throw std::runtime_error("no port prompt on row 15:\n" + terminal_->ScreenDump());
  terminal_->SendKeys(serial_.SlavePath() + "\r");
  if (!terminal_->WaitForText(22, 42, kWaitingLine))
    throw std::runtime_error("no waiting line on row 22:\n" + terminal_->ScreenDump());
}

std::string ShellMonitor::LogFile() const {
  std::error_code ec;
  // Unlike Monitor::LogFile, this gives the same empty result for an absent file and for an empty
  // one.
  if (!std::filesystem::exists(LogPath(), ec)) return {};
  return testing_support::ReadFile(LogPath());
}

pid_t ShellMonitor::MonitorPid() const {
  const std::string shell = std::to_string(terminal_->Pid());
  // The kernel lists the children of a thread here, and a process's main thread has the process's
  // own id, hence the shell's id twice. Only the first number is read; with no children the read
  // fails and the result is -1.
  std::ifstream in("/proc/" + shell + "/task/" + shell + "/children");
  long pid = -1;
  return in >> pid ? static_cast<pid_t>(pid) : -1;
}

bool ShellMonitor::WaitForPrompt(std::size_t from, Millis timeout) {
  // The search covers the transcript, not the screen, so a prompt that has scrolled away still
  // counts. To wait for the prompt after a command, take the transcript's size before typing it
  // and pass that as `from`; otherwise an older prompt matches at once.
  return terminal_->WaitUntil(
      [&] { return terminal_->Transcript().find("shell$ ", from) != std::string::npos; }, timeout);
}

char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // pid (name) state ...: the name may hold spaces and parentheses.
  const std::size_t close = line.rfind(')');
  // The state follows the last ')' and one space. In "42 (a b) S 1" the parenthesis is at index 7,
  // so index 9 gives 'S'. The size check covers a line that ends too soon.
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// --- Checks ------------------------------------------------------------------

std::string AfterRestore(const TerminalSession& session) {
  static constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
  const std::string& out = session.Transcript();
  // The last occurrence is taken, so a program that left the alternate screen several times yields
  // only what followed the final one.
  const auto leave = out.rfind(kLeaveAltScreen);
  return leave == std::string::npos ? out : out.substr(leave + kLeaveAltScreen.size());
}

std::string ModesNotRestored(const TerminalSession& session) {
  const termios now = session.TerminalModes();
  const termios& before = session.InitialModes();
  std::string what;
  // Appends nothing for equal words. The values are printed in octal with a leading 0: a c_lflag
  // going from 012 to 02 gives "c_lflag was 012, is 02; ".
  auto flags = [&](const char* name, tcflag_t was, tcflag_t is) {
    if (was == is) return;
    char text[128];
    std::snprintf(text, sizeof text, "%s was %#o, is %#o; ", name, static_cast<unsigned>(was),
                  static_cast<unsigned>(is));
    what += text;
  };
  flags("c_iflag", before.c_iflag, now.c_iflag);
  flags("c_oflag", before.c_oflag, now.c_oflag);
  flags("c_cflag", before.c_cflag, now.c_cflag);
  flags("c_lflag", before.c_lflag, now.c_lflag);
  for (int i = 0; i < NCCS; ++i)
    if (before.c_cc[i] != now.c_cc[i]) what += "c_cc[" + std::to_string(i) + "] differs; ";
  return what;
}

std::string EndWithEscape(TerminalSession& session, Millis timeout) {
  session.SendEscape();
  const auto status = session.WaitForExit(timeout);
  // The checks go from no status at all, to a signal, to an exit status, because code is a signal
  // number when exited is false and an exit status otherwise.
  if (!status) return "still running after Escape\n" + session.ScreenDump();
  if (!status->exited) return "killed by signal " + std::to_string(status->code);
  if (status->code != 0)
    return "exit status " + std::to_string(status->code) + ": " + AfterRestore(session);
  return "";
}

}  // namespace e2e
