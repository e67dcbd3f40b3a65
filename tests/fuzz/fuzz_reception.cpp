// Fuzz target: bytes arriving on the serial port, through the whole program on
// the in-memory platform (shell, reception, checksum, fields, display, log).
//
// Input: the first byte is a plan, the rest is what the receiver sends.
//   bits 3-7 of the plan, plus 1: how many bytes arrive together (1 to 32);
//   bits 0-2 of the plan: F1 is pressed after every n-th arrival (0: never).
// So a leading "x" (0x78) sends 16 bytes at a time and never presses F1, and
// "y" presses F1 after each 16 bytes.
//
// The program is judged against the model of the monitor that the end-to-end
// tests use (support/monitor_model.h: framing from "$" to the line feed, the
// 220-character limit, the checksum, the field table, the display rows, the
// save flag and the records), fed the same bytes and keys, and the target
// aborts where the two differ:
// - after every block the receive handler takes (everything that has
//   arrived: 1 to 32 bytes, as the plan says): the framing flags and the
//   buffer, the last character echoed on the activity row and SaveFlag;
// - when a block has ended a sentence (where the rest of the state can
//   change): the counts of verified sentences and transfer errors, every
//   screen row the model wrote since the last check, and for a GPRMC
//   sentence all 51 field slots and what was appended to FILEOUT.TXT, byte
//   for byte, which must be whole records (it starts with "GPRMC" and ends
//   with ";");
// - at the end: the whole 80x25 screen, cell by cell (so nothing was written
//   where the program never writes), all of the above again, the log file
//   closed and named FILEOUT.TXT, the port closed and disarmed.
// Crashes and sanitizer reports abort by themselves.
//
// Every input runs the program from its title screen, which it draws once for
// all inputs (TitleScreen below), and on a port that serves the input's bytes
// in place, with no copy per arrival (CheckedPort).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "platform/device_error.h"
#include "platform/keyboard.h"
#include "platform/screen_model.h"
#include "support/memory_platform.h"
#include "support/monitor_model.h"

namespace {

using testing_support::MonitorModel;

constexpr int kRows = MonitorModel::kRows;
constexpr std::size_t kSlots = MonitorModel::kSlots;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_reception: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// What the arrivals and key presses of one input look like.
struct Plan {
  explicit Plan(std::uint8_t byte) : chunk(1 + (byte >> 3)), f1Period(byte & 7) {}
  // Whether F1 is pressed after arrival n (counted from 1).
  bool F1After(std::size_t n) const { return f1Period != 0 && n % f1Period == 0; }
  std::size_t chunk;
  std::size_t f1Period;
};

// One console for every input: its screen model holds 224000 pixel bytes,
// and a fresh one for each input cost more in page faults than the rest of the
// run.
//
// Start-up draws the same title screen every time (clearing the model twice
// and drawing and filling the logo took as much as the rest of a short input),
// so the program draws it once, on this console, and runs every input from
// there (Shell::RunAfterTitle). Between two inputs the console shows the title
// screen: at the end of each, when the whole screen has been checked, Restore()
// puts back what the input changed.
class TitleScreen {
 public:
  TitleScreen() {
    platform::ScriptedKeyboard keyboard;
    platform::ScriptedSerialPort port;
    platform::MemoryFileStore files;
    platform::ScriptedEvents events{keyboard, port};
    app::Shell shell{{console_, keyboard, port, files, events}};
    shell.ShowTitle();
    screen_ = console_.Model();
    for (int r = 1; r <= kRows; ++r) {
      rows_[static_cast<std::size_t>(r - 1)] = screen_.Row(r);
      for (int c = 1; c <= MonitorModel::kColumns; ++c)
        if (screen_.CellHasPixels(r, c)) litCells_.push_back({r, c});
    }
  }

  // The console for the next input, its own records emptied.
  platform::MemoryConsole& Console() {
    console_.beeps = 0;
    console_.presents = 0;
    console_.promptsShown.clear();
    return console_;
  }

  // Makes the console show the title screen again, given the rows it shows
  // now. The program draws only on its title screen, so afterwards pixels go
  // only where a text covers a cell of the logo: unless one did, the logo is
  // whole and putting back the glyphs that differ is enough.
  void Restore(const std::array<std::string, kRows>& shown) {
    platform::ScreenModel& now = console_.Model();
    const bool logoWhole = std::all_of(litCells_.begin(), litCells_.end(), [&](const Place& p) {
      return now.CellHasPixels(p.row, p.column);
    });
    if (!logoWhole) {
      now = screen_;
      return;
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const std::string& title = rows_[r];
      if (shown[r] == title) continue;
      for (std::size_t c = 0; c < title.size(); ++c) {
        if (shown[r][c] == title[c]) continue;
        now.MoveCursor(static_cast<int>(r) + 1, static_cast<int>(c) + 1);
        now.Write(std::string_view(title).substr(c, 1), false);
      }
    }
    now.MoveCursor(screen_.CursorRow(), screen_.CursorColumn());
    now.MarkAll();
  }

 private:
  struct Place {
    int row, column;
  };

  platform::MemoryConsole console_;
  platform::ScreenModel screen_;
  std::array<std::string, kRows> rows_;
  std::vector<Place> litCells_;
};

TitleScreen& Title() {
  static TitleScreen title;
  return title;
}

class Run;

// The port. What has arrived is always the start of the input's stream, so
// the port holds a copy of the whole stream and a bound: Arrive() moves the
// bound, Waiting() is what lies between the read position and it. Consumed
// bytes are overwritten (their top bit flipped), so that a reader that kept
// an old view of them reads something else and the checks see it.
class CheckedPort : public platform::ScriptedSerialPort {
 public:
  CheckedPort(Run& run, std::string_view stream) : run_(run), bytes_(stream) {}

  void Arrive(std::size_t count) { arrived_ = std::min(arrived_ + count, bytes_.size()); }
  bool InputPending() override { return IsOpen() && read_ < arrived_; }
  std::string_view Waiting() const override {
    if (!IsOpen()) return {};
    return std::string_view(bytes_).substr(read_, arrived_ - read_);
  }
  // The receive handler takes what has arrived a block at a time: the
  // program is looked at after each block, as the handler has left it.
  void Consume(std::size_t count) override;
  // Never called while Waiting() holds bytes; it would skip the checks.
  char ReadChar() override;

 private:
  Run& run_;
  std::string bytes_;
  std::size_t arrived_ = 0;
  std::size_t read_ = 0;
};

// What happens while the program waits, as the plan says: the arrivals one
// by one, F1 after every n-th, Escape after the last; the wait after Escape
// fails, as a script that has run out does.
class Arrivals : public platform::Events {
 public:
  Arrivals(const Plan& plan, std::string_view stream, platform::ScriptedKeyboard& keyboard,
           CheckedPort& port)
      : plan_(plan), stream_(stream), keyboard_(keyboard), port_(port) {}

  platform::Wake WaitForInput() override {
    BringUpToDate();
    if (f1Due_) {
      f1Due_ = false;
      keyboard_.Press(std::string(platform::kKeyF1));
    } else if (at_ < stream_.size()) {
      port_.Arrive(plan_.chunk);
      at_ += plan_.chunk;
      f1Due_ = plan_.F1After(++arrivals_);
    } else if (!escaped_) {
      escaped_ = true;
      keyboard_.Press(std::string(platform::kKeyEscape));
    } else {
      throw platform::DeviceError("waiting for input: nothing left to happen after Escape");
    }
    return platform::Wake::kInput;
  }
  // Only a program whose port went away waits so, and here it never goes.
  platform::Wake WaitForKeyUntil(platform::Clock::time_point /*deadline*/) override {
    return WaitForInput();
  }
  // The fuzzed runs keep no time: every wait is one arrival.
  platform::Wake WaitForInputUntil(platform::Clock::time_point) override { return WaitForInput(); }
  int StopSignal() const override { return 0; }
  // Whether every arrival and key was delivered, Escape last.
  bool AllDelivered() const { return escaped_; }

 private:
  const Plan& plan_;
  std::string_view stream_;
  platform::ScriptedKeyboard& keyboard_;
  CheckedPort& port_;
  std::size_t at_ = 0;
  std::size_t arrivals_ = 0;
  bool f1Due_ = false;
  bool escaped_ = false;
};

class Run {
 public:
  Run(const std::uint8_t* data, std::size_t size)
      : plan_(data[0]),
        stream_(reinterpret_cast<const char*>(data) + 1, size - 1),
        talker_(TalkerFor(size)) {
    console_.AddAnswer("1");
    model_.SetTalker(talker_);
  }

  void Go() {
    const int status = app::ExitStatus(shell_.RunAfterTitle());
    if (status != 0) Fail("exit status " + std::to_string(status) + " after Escape");
    if (handled_ != stream_.size())
      Fail("handled " + std::to_string(handled_) + " of " + std::to_string(stream_.size()) +
           " bytes");
    if (!events_.AllDelivered()) Fail("events left over after Escape");
    if (port_.IsOpen() || port_.Armed()) Fail("port still open or armed after Escape");
    // The key pressed after the last arrival.
    const std::size_t arrivals = (stream_.size() + plan_.chunk - 1) / plan_.chunk;
    if (arrivals > 0 && plan_.F1After(arrivals)) model_.PressF1();
    if (shell_.SaveFlag != model_.SaveFlag()) Fail("SaveFlag differs from the keys pressed");
    CheckFraming();
    CheckSentence();
    std::array<std::string, kRows> shown;
    for (int r = 1; r <= kRows; ++r) {
      std::string& row = shown[static_cast<std::size_t>(r - 1)];
      row = console_.Model().Row(r);
      CheckRow(r, row);
    }
    for (std::size_t i = 0; i < kSlots; ++i) CheckSlot(i);
    if (files_.content != model_.Log())
      Fail("FILEOUT.TXT is\n  [" + files_.content + "]\nbut should be\n  [" + model_.Log() + "]");
    if (model_.Logged() != 0 && files_.openName != "FILEOUT.TXT") Fail("log file name");
    Title().Restore(shown);
  }

  // The program has handled the bytes of one block, as the receive handler
  // takes them: everything that has arrived.
  void AfterBlock(std::string_view block) {
    bool completed = false;
    for (const char c : block) {
      // The first byte of an arrival: the keys pressed since the one before,
      // then the handler's run starts.
      if (leftOfArrival_ == 0) {
        if (arrivalsStarted_ > 0 && plan_.F1After(arrivalsStarted_)) model_.PressF1();
        model_.StartReceiving();
        ++arrivalsStarted_;
        leftOfArrival_ = plan_.chunk;
      }
      --leftOfArrival_;
      ++handled_;
      completed = completed || (c == '\n' && model_.Collecting());
      model_.ReceiveByte(c);
    }
    if (block.empty()) return;

    const nmea::FramingState& f = shell_.Reception().Framing();
    if (f.started != (model_.Collecting() ? 1 : 0) || f.complete != 0)
      Fail("framing flags started=" + std::to_string(f.started) +
           " complete=" + std::to_string(f.complete) + After());
    CheckFraming();
    if (console_.Model().Glyph(21, 59) != static_cast<unsigned char>(block.back()))
      Fail("the last byte is not echoed at row 21, column 59" + After());
    if (shell_.SaveFlag != model_.SaveFlag()) Fail("SaveFlag differs from the keys pressed");
    if (!completed) return;

    CheckSentence();
    const std::uint32_t rows = model_.TakeWrittenRows();
    for (int r = 1; r <= kRows; ++r)
      if ((rows >> r & 1) != 0) CheckRow(r, console_.Model().Row(r));
    if (model_.ShownRmc() != shownRmc_) {
      shownRmc_ = model_.ShownRmc();
      for (std::size_t i = 0; i < kSlots; ++i) CheckSlot(i);
    }
  }

 private:
  std::string After() const { return " after byte " + std::to_string(handled_); }

  void CheckFraming() const {
    if (shell_.Reception().Framing().buffer != model_.Buffer()) Fail("buffer differs" + After());
  }

  // The counts, and the record a sentence appended, if any.
  void CheckSentence() {
    const nmea::Receiver& r = shell_.Reception();
    if (r.verified != static_cast<std::uint64_t>(model_.Verified()) ||
        r.transferErrors != static_cast<std::uint64_t>(model_.TransferErrors()))
      Fail("verified " + std::to_string(r.verified) + " (expected " +
           std::to_string(model_.Verified()) + "), transfer errors " +
           std::to_string(r.transferErrors) + " (expected " +
           std::to_string(model_.TransferErrors()) + ")" + After());
    const std::string& content = files_.content;
    const std::string& log = model_.Log();
    if (files_.isOpen) Fail("FILEOUT.TXT left open" + After());
    const auto records = static_cast<std::uint64_t>(model_.Logged());
    if (static_cast<std::uint64_t>(files_.opens) != records || shell_.Log().records != records)
      Fail("records: " + std::to_string(shell_.Log().records) + " written, " +
           std::to_string(files_.opens) + " opens, " + std::to_string(records) + " expected" +
           After());
    if (content.size() == logged_ && log.size() == logged_) return;
    // What the block's sentences added is whole records.
    if (content.size() < logged_) Fail("FILEOUT.TXT shrank" + After());
    const std::string_view piece = std::string_view(content).substr(logged_);
    if (piece.size() < 5 || piece.substr(2, 3) != "RMC" || piece.back() != ';')
      Fail("appended piece is no whole record: [" + std::string(piece) + "]" + After());
    if (piece != std::string_view(log).substr(logged_))
      Fail("appended record is\n  [" + std::string(piece) + "]\nbut should be\n  [" +
           log.substr(std::min(logged_, log.size())) + "]" + After());
    logged_ = content.size();
  }

  // `is`: the row as the screen shows it.
  void CheckRow(int row, const std::string& is) const {
    unsigned differ = 0;
    for (int c = 1; c <= MonitorModel::kColumns; ++c)
      differ |= static_cast<unsigned char>(is[static_cast<std::size_t>(c - 1)]) ^
                model_.Cell(row, c).value_or(' ');
    if (differ == 0) return;
    const std::string should = model_.RowText(row);
    const std::size_t column =
        std::mismatch(is.begin(), is.end(), should.begin()).first - is.begin();
    Fail("screen row " + std::to_string(row) + ", column " + std::to_string(column + 1) + After() +
         ":\n  is        [" + is + "]\n  should be [" + should + "]");
  }

  void CheckSlot(std::size_t i) const {
    if (shell_.Fields()[i] != model_.Fields()[i])
      Fail("field slot " + std::to_string(i) + " is [" + shell_.Fields()[i] + "], should be [" +
           model_.Fields()[i] + "]" + After());
  }

  // The talker shown, by the input's length: GPRMC as by default, GNRMC
  // (--talker GN), or every talker's (--talker any).
  static std::string TalkerFor(std::size_t size) {
    const char* const talkers[] = {"GP", "GN", ""};
    return talkers[size % 3];
  }
  static app::Options OptionsFor(const std::string& talker) {
    app::Options options;
    options.talker = talker;
    return options;
  }

  Plan plan_;
  std::string_view stream_;
  std::string talker_;
  std::size_t handled_ = 0;
  // Arrivals the handler has started on, and the bytes of the last one it has
  // yet to take.
  std::size_t arrivalsStarted_ = 0;
  std::size_t leftOfArrival_ = 0;
  std::size_t logged_ = 0;
  int shownRmc_ = 0;
  MonitorModel model_{"1"};

  platform::MemoryConsole& console_ = Title().Console();
  platform::ScriptedKeyboard keyboard_;
  CheckedPort port_{*this, stream_};
  platform::MemoryFileStore files_;
  Arrivals events_{plan_, stream_, keyboard_, port_};
  app::Shell shell_{{console_, keyboard_, port_, files_, events_}, OptionsFor(talker_)};
};

void CheckedPort::Consume(std::size_t count) {
  count = std::min(count, arrived_ - read_);
  char* const block = bytes_.data() + read_;
  read_ += count;
  charsRead += count;
  run_.AfterBlock(std::string_view(block, count));
  for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<char>(block[i] ^ 0x80);
}

char CheckedPort::ReadChar() {
  Fail("the receive handler read a single character while a block was waiting");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Run run(data, size);
  run.Go();
  return 0;
}
