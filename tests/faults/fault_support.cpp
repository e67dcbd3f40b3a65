/*
 * Runs the monitor program in a pseudo-terminal and judges its screen, log and leftover terminal
 * state against an independent model. Bytes go out through FaultMonitor::Send, which feeds the
 * model and the serial line alike; the program's drawing comes back through the session
 * transcript, which Mirror::Sync hands to a second emulator. The waits poll that mirror, or the
 * log file, until it agrees with the model. Start creates the mirror and StartOnSerial the model,
 * so calls that use either must come after them. The free functions at the end check restoration,
 * hang up the terminal and build or match test input.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace faults {
namespace {

// Marker bytes for Sync(), printable so that a failure dump shows them.
constexpr std::string_view kMarkers = "~#@!%&+=^`|";
// 1-based cell that Sync() watches; Sync() refuses a screen too small to contain it.
constexpr int kActivityRow = 21, kActivityColumn = 59;

// The path of the terminal the program has as its standard input.
std::string TerminalOf(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
  char target[256];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) throw std::runtime_error("readlink " + link + ": " + std::strerror(errno));
  // readlink writes no terminating null, so the length it returned bounds the string.
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

// --- Mirror ------------------------------------------------------------------

Mirror::Mirror(e2e::TerminalSession& session, int rows, int columns) : session_(session) {
  // The entries left null by the class's initialiser are skipped by libvterm. Both callbacks get
  // this object's address as their user pointer, so a Mirror must stay where it was built.
  callbacks_.settermprop = &Mirror::OnProperty;
  emulator_ =
      std::make_unique<e2e::Emulator>(rows, columns, &Mirror::OnOutput, this, &callbacks_, this);
}

Mirror::~Mirror() = default;

// Intrusions pile up and are kept even if the program later undoes them, while the alternate
// screen and cursor flags hold just the latest state.
int Mirror::OnProperty(VTermProp prop, VTermValue* value, void* user) {
  auto& self = *static_cast<Mirror*>(user);
  switch (prop) {
    case VTERM_PROP_TITLE:
      self.intrusions_.push_back(std::string("title ") + (value->string ? value->string : ""));
      break;
    case VTERM_PROP_ICONNAME:
      self.intrusions_.push_back(std::string("icon name ") + (value->string ? value->string : ""));
      break;
    case VTERM_PROP_MOUSE:
      // Zero means mouse reporting is off, so a program that merely switches it off at exit leaves
      // no entry.
      if (value->number != 0)
        self.intrusions_.push_back("mouse mode " + std::to_string(value->number));
      break;
    case VTERM_PROP_REVERSE:
      if (value->boolean) self.intrusions_.push_back("reverse video");
      break;
    case VTERM_PROP_ALTSCREEN:
      self.altScreen_ = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORVISIBLE:
      self.cursorVisible_ = value->boolean != 0;
      break;
    default:
      break;
  }
  // libvterm stores a property's new value only when the callback accepts it with a nonzero
  // result.
  return 1;
}

void Mirror::OnOutput(const char* bytes, std::size_t length, void* user) {
  static_cast<Mirror*>(user)->answers_.append(bytes, length);
}

void Mirror::Sync() {
  const std::string& out = session_.Transcript();
  // fed_ is an offset into the transcript: with fed_ at 100 and 130 bytes there, the last 30 are
  // fed. A transcript shorter than fed_ has dropped bytes, so the offset no longer points at the
  // next unseen one. An escape sequence split between two calls is fine, since the emulator's
  // parser keeps its state.
  if (out.size() < fed_)
    throw std::runtime_error("the program wrote more than the transcript keeps");
  if (out.size() == fed_) return;
  emulator_->Feed(out.data() + fed_, out.size() - fed_);
  fed_ = out.size();
}

void Mirror::Resize(int rows, int columns) {
  // Output drawn for the old size must be interpreted at that size. The mirror then changes before
  // the session does, so it is ready when the program redraws.
  Sync();
  emulator_->Resize(rows, columns);
  session_.Resize(rows, columns);
}

char32_t GlyphOf(unsigned char byte, Glyphs glyphs) {
  if (glyphs == Glyphs::kCp437) return e2e::Cp437(byte);
  if (byte == 0x00 || byte == 0x20 || byte == 0xFF) return U' ';
  if (byte > 0x20 && byte < 0x7F) return static_cast<char32_t>(byte);
  // The accented letters of code page 437 (0x80 to 0xA5) without their
  // accents ('.': no letter), and sharp s.
  constexpr char kLetters[] = "CueaaaaceeeiiiAAEaAooouuyOU....faiounN";
  // 38 letters plus the terminating null. Byte 0x82 takes index 2, "e"; byte 0x9B takes index 27,
  // a ".", and so falls through to "?".
  static_assert(sizeof kLetters == 0xA6 - 0x80 + 1);
  if (byte >= 0x80 && byte < 0xA6 && kLetters[byte - 0x80] != '.') return kLetters[byte - 0x80];
  if (byte == 0xE1) return U's';
  return U'?';
}

std::string ScreenDiff(const Mirror& mirror, const e2e::MonitorModel& model, int first, int last,
                       Glyphs glyphs) {
  std::ostringstream out;
  // Rows below a short terminal's last one are left out rather than reported as differences.
  last = std::min(last, mirror.Rows());
  for (int row = first; row <= last; ++row) {
    std::u32string want, got;
    bool differs = false;
    for (int column = 1; column <= mirror.Columns(); ++column) {
      const bool inModel = row <= e2e::kScreenRows && column <= e2e::kScreenColumns;
      const auto cell = inModel ? model.Cell(row, column) : std::nullopt;
      // Only a logo cell for which the model has no value is skipped; "~" on both sides keeps the
      // columns aligned in the report. A cell without a value anywhere else must be blank.
      if (inModel && !cell && e2e::InLogoBox(row, column)) {
        want.push_back(U'~');
        got.push_back(U'~');
        continue;
      }
      const char32_t expected = cell ? GlyphOf(*cell, glyphs) : U' ';
      const char32_t shown = mirror.CodePointAt(row, column);
      want.push_back(expected);
      got.push_back(shown);
      differs = differs || shown != expected;
    }
    if (differs)
      out << "row " << row << "\n  want |" << e2e::Utf8(want) << "|\n  got  |" << e2e::Utf8(got)
          << "|\n";
  }
  return out.str();
}

// --- FaultMonitor ------------------------------------------------------------

FaultMonitor::FaultMonitor(Launch launch)
    : launch_(std::move(launch)), glyphs_(launch_.asciiLocale ? Glyphs::kAscii : Glyphs::kCp437) {
  // LC_ALL overrides LANG and the other LC_ variables. glyphs_ is initialised from launch_, not
  // from the moved-from parameter, which relies on launch_ being declared first.
  if (launch_.asciiLocale) launch_.extraEnv.push_back("LC_ALL=C");
}

char32_t FaultMonitor::Glyph(unsigned char byte) const {
  return GlyphOf(byte, glyphs_);
}

FaultMonitor::~FaultMonitor() = default;

void FaultMonitor::Start() {
  monitor_.StartSession(launch_.wrapper, launch_.rows, launch_.columns, launch_.extraEnv);
  auto& terminal = monitor_.Terminal();
  // Output written before this point is not lost: a new mirror starts at offset 0 of the
  // transcript.
  mirror_ = std::make_unique<Mirror>(terminal, launch_.rows, launch_.columns);
  // The prompt's row 15 shows in its place, or, on a terminal too small for
  // it, on the last row; shifted left on one narrower than 50 columns, so
  // that the cursor's column 50 shows.
  const auto& prompt = e2e::kPortPrompt;
  const int promptRow = launch_.rows >= 16 ? 15 : launch_.rows;
  // With 40 columns the shift is 10 and the text wanted is columns 11 to 50 of the full row; from
  // 50 columns up the shift is 0.
  const int shift = std::max(0, 50 - std::min(launch_.columns, 80));
  const std::string row = std::string(29, ' ') + std::string(prompt) + std::string(31, ' ');
  const std::string want = row.substr(static_cast<std::size_t>(shift),
                                      static_cast<std::size_t>(std::min(launch_.columns, 80)));
  const bool shown = terminal.WaitUntil([&] {
    mirror_->Sync();
    return mirror_->Text(promptRow, 1, static_cast<int>(want.size())) == want;
  });
  if (!shown) throw std::runtime_error("no port prompt:\n" + mirror_->Dump());
}

void FaultMonitor::Answer(std::string_view portText) {
  monitor_.Answer(portText);
}

void FaultMonitor::StartOnSerial() {
  Start();
  Answer(Serial().SlavePath());
  // Send, WaitForLog and WaitForScreen dereference model_, so they need this call to have been
  // made.
  model_.emplace(Serial().SlavePath());
  // The waiting line is the last thing start-up draws. A terminal too small
  // to show it has the size notice on its last row.
  const bool small = mirror_->Rows() < 23 || mirror_->Columns() < e2e::kScreenColumns;
  const auto& waiting = e2e::kWaitingLine;
  const bool ready = Terminal().WaitUntil([&] {
    mirror_->Sync();
    // On 10 rows this compares rows 1 to 9 with the model.
    if (small) return ScreenDiff(*mirror_, *model_, 1, mirror_->Rows() - 1, glyphs_).empty();
    return mirror_->Text(22, 42, static_cast<int>(waiting.size())) == waiting;
  });
  if (!ready) throw std::runtime_error("no waiting line:\n" + mirror_->Dump());
}

std::string FaultMonitor::LogFile() const {
  return monitor_.LogFile().value_or("");
}

std::string FaultMonitor::WaitForLog(Millis timeout) {
  std::string log;
  // The wait's result is dropped on purpose: after a timeout the caller sees the mismatch in the
  // returned bytes.
  Terminal().WaitUntil(
      [&] {
        log = LogFile();
        return log == model_->Log();
      },
      timeout);
  return log;
}

bool FaultMonitor::Send(std::string_view bytes, Millis timeout) {
  if (bytes.empty()) return true;
  // The model takes the bytes before the write is tried, so after a false result it may be ahead
  // of the program.
  model_->Receive(bytes);
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes.
  for (unsigned char b : bytes) sentSinceSync_[b] = true;
  return Terminal().WriteSerial(Serial(), bytes, timeout);
}

bool FaultMonitor::Sync(Millis timeout) {
  if (mirror_->Rows() < kActivityRow || mirror_->Columns() < kActivityColumn)
    throw std::logic_error("Sync needs the activity line on the screen");
  mirror_->Sync();
  const char32_t shown = mirror_->CodePointAt(kActivityRow, kActivityColumn);
  char marker = 0;
  for (char m : kMarkers) {
    // Both conditions matter: a marker already sent could appear from the earlier bytes, and one
    // already shown would end the wait at once. If the cell shows "~" and no "#" was sent, "#" is
    // chosen.
    if (!sentSinceSync_[static_cast<unsigned char>(m)] &&
        Glyph(static_cast<unsigned char>(m)) != shown) {
      marker = m;
      break;
    }
  }
  if (marker == 0) throw std::logic_error("Sync: every marker byte was sent since the last Sync");
  if (!Send(std::string_view(&marker, 1), timeout)) return false;
  // This also clears the flag Send just set for the marker itself; the next call still passes it
  // over while the cell shows it.
  Synced();
  const char32_t glyph = Glyph(static_cast<unsigned char>(marker));
  return Terminal().WaitUntil(
      [&] {
        mirror_->Sync();
        return mirror_->CodePointAt(kActivityRow, kActivityColumn) == glyph;
      },
      timeout);
}

// Called too early, this lets Sync pick a byte that is still waiting to be drawn, and the wait
// could then end before the program has caught up.
void FaultMonitor::Synced() {
  std::fill(std::begin(sentSinceSync_), std::end(sentSinceSync_), false);
}

std::string FaultMonitor::WaitForScreen(int first, int last, Millis timeout) {
  std::string diff;
  Terminal().WaitUntil(
      [&] {
        mirror_->Sync();
        diff = ScreenDiff(*mirror_, *model_, first, last, glyphs_);
        return diff.empty();
      },
      timeout);
  return diff;
}

// --- Checks ------------------------------------------------------------------

std::string NotRestored(const e2e::TerminalSession& session, Mirror& mirror) {
  // The restoring sequences come at the end of the output, so the flags below are stale until it
  // has been fed.
  mirror.Sync();
  std::string what = e2e::ModesNotRestored(session);
  if (mirror.AltScreen()) what += "still on the alternate screen; ";
  if (!mirror.CursorVisible()) what += "cursor hidden; ";
  if (!mirror.PlainPen()) what += "the program's colours or attributes still set; ";
  return what;
}

std::string EndWithEscape(FaultMonitor& m) {
  // The mirror is consulted only if the harness's own check found nothing wrong.
  const std::string ended = e2e::EndWithEscape(m.Terminal());
  if (!ended.empty()) return ended;
  return NotRestored(m.Terminal(), m.Screen());
}

void HangUpTerminal(const e2e::TerminalSession& session) {
  // Found through /proc, so the program must still be running.
  const std::string tty = TerminalOf(session.Pid());
  const std::string prefix = "/dev/pts/";
  if (tty.rfind(prefix, 0) != 0) throw std::runtime_error("not a pseudo-terminal: " + tty);
  const int number = std::stoi(tty.substr(prefix.size()));
  // The session's master is the descriptor of this process on /dev/ptmx
  // whose slave has that number.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != "/dev/ptmx") continue;
    const int fd = std::stoi(entry.path().filename().string());
    unsigned slave = 0;
    // Every pseudo-terminal master has the same link target; TIOCGPTN gives the slave's number, 7
    // for /dev/pts/7.
    if (::ioctl(fd, TIOCGPTN, &slave) != 0 || static_cast<int>(slave) != number) continue;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 closes the master and fills its number in one step, so no other open can take that
    // number while the session still uses it. The kernel hangs up the slave once the last
    // descriptor of its master is gone.
    if (null < 0 || ::dup2(null, fd) < 0)
      throw std::runtime_error(std::string("replace the terminal master: ") + std::strerror(errno));
    ::close(null);
    return;
  }
  throw std::runtime_error("no master for " + tty);
}

std::vector<std::string> RecordsOf(const std::vector<std::string>& sentences) {
  // One model takes all the sentences, so its state carries over. A sentence that adds nothing to
  // the log gets no entry, and the result can be shorter than the input.
  e2e::MonitorModel model("1");
  std::vector<std::string> records;
  for (const auto& s : sentences) {
    const std::size_t before = model.Log().size();
    model.Receive(s);
    if (model.Log().size() > before) records.push_back(model.Log().substr(before));
  }
  return records;
}

std::optional<std::size_t> WholeRecordPrefix(std::string_view log,
                                             const std::vector<std::string>& records) {
  std::size_t pos = 0, k = 0;
  while (pos < log.size()) {
    // The count is tested first so that records[k] exists. With records "ab" and "cd", the log
    // "abcd" gives 2, "abc" gives nothing and an empty log gives 0.
    if (k == records.size() || log.compare(pos, records[k].size(), records[k]) != 0)
      return std::nullopt;
    pos += records[k].size();
    ++k;
  }
  return k;
}

std::string FixSentence(int i) {
  char body[128];
  // i counts seconds of the day: 3661 gives time 010101, latitude 4807.661 and longitude
  // 01131.003. The time repeats after 86400, but the minutes' decimals still tell the sentences
  // apart. i must not be negative, or signs would appear in the fields.
  const int t = i % 86400;
  std::snprintf(body, sizeof body,
                "GPRMC,%02d%02d%02d,A,4807.%03d,N,01131.%03d,E,022.4,084.4,230394,003.1,W",
                t / 3600, t / 60 % 60, t % 60, i % 1000, i / 1000 % 1000);
  return testing_support::Sentence(body);
}

std::vector<std::string> FixSentences(std::size_t count) {
  std::vector<std::string> s;
  for (std::size_t i = 0; i < count; ++i) s.push_back(FixSentence(static_cast<int>(i)));
  return s;
}

std::string Joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string s;
  // A `to` past the end stops at the last part, and `from` at or beyond `to` gives an empty
  // string.
  for (std::size_t i = from; i < to && i < parts.size(); ++i) s += parts[i];
  return s;
}

std::string MonitorPath() {
  return e2e::MonitorBinary().string();
}

}  // namespace faults
