// Fuzz target: bytes arriving on the serial port, through the whole program on
// the in-memory platform (shell, reception, checksum, fields, display, log).
//
// Input: the first byte is a plan, the rest is what the receiver sends.
//   bits 3-7 of the plan, plus 1: how many bytes arrive together (1 to 32);
//   bits 0-2 of the plan: F1 is pressed after every n-th arrival (0: never).
// So a leading "x" (0x78) sends 16 bytes at a time and never presses F1, and
// "y" presses F1 after each 16 bytes.
//
// The target keeps a model of its own of what the program must do with those
// bytes (framing from "$" to the line feed, the 220-character limit, the
// checksum, the field table, the display rows and the records) and aborts when
// the program disagrees with it:
// - after every byte: the framing state (buffer at most 220 characters, and
//   equal to the model's), the activity row, SaveFlag;
// - after every line feed and at the end: the whole 80x25 screen, cell by
//   cell (so nothing was written where the program never writes), all 51
//   field slots, FILEOUT.TXT byte for byte, and the counts of verified
//   sentences, transfer errors and records;
// - every piece appended to FILEOUT.TXT is a whole record: it starts with
//   "GPRMC" and ends with ";".
// Crashes and sanitizer reports abort by themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "platform/keyboard.h"
#include "platform/memory_platform.h"
#include "platform/screen_model.h"

namespace {

constexpr int kRows = 25, kColumns = 80;
constexpr std::size_t kLongestCollected = 220;  // "$" and what follows, CR included
constexpr std::size_t kSlots = 51;
constexpr std::string_view kNull = "NULL";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_reception: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// What the arrivals and key presses of one input look like.
struct Plan {
  explicit Plan(std::uint8_t byte) : chunk(1 + (byte >> 3)), f1Period(byte & 7) {}
  // SaveFlag while the arrival holding byte `index` is handled.
  std::int16_t SaveFlagAt(std::size_t index) const {
    if (f1Period == 0) return 1;
    const std::size_t presses = index / chunk / f1Period;
    return presses % 2 == 0 ? 1 : 0;
  }
  std::size_t chunk;
  std::size_t f1Period;
};

// The 80x25 grid of glyphs as the program must have left it.
class Grid {
 public:
  void CopyFrom(const platform::ScreenModel& model) {
    for (int r = 1; r <= kRows; ++r) rows_[r - 1] = model.Row(r);
  }
  // Text at row, column (1-based); what passes column 80 is lost.
  void Put(int row, int column, std::string_view text) {
    std::string& line = rows_[row - 1];
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t c = static_cast<std::size_t>(column) + i;
      if (c > static_cast<std::size_t>(kColumns)) break;
      line[c - 1] = text[i];
    }
  }
  const std::string& Row(int row) const { return rows_[row - 1]; }

 private:
  std::array<std::string, kRows> rows_;
};

// Characters p to p + n - 1 (1-based) of s, as many as exist.
std::string Middle(const std::string& s, std::size_t p, std::size_t n) {
  if (p > s.size()) return {};
  return s.substr(p - 1, n);
}

std::string Hex2(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

// What the program must do with each received byte.
class Model {
 public:
  Grid screen;
  std::string buffer;
  bool collecting = false;
  std::array<std::string, kSlots> slots;
  std::string log;
  std::uint64_t records = 0, verified = 0, transferErrors = 0;

  void Receive(char c, std::int16_t saveFlag) {
    screen.Put(21, 42, "Port activity-->");
    screen.Put(21, 59, std::string_view(&c, 1));
    if (c == '$') {
      collecting = true;
      buffer.clear();
    }
    if (!collecting) return;
    if (c != '\n') {
      buffer.push_back(c);
      if (buffer.size() > kLongestCollected) {
        collecting = false;
        buffer.clear();
      }
      return;
    }
    collecting = false;
    Complete(saveFlag);
  }

 private:
  // buffer: "$", body, "*", two checksum characters, carriage return; the
  // "*" and the carriage return are taken on trust.
  void Complete(std::int16_t saveFlag) {
    bool good = false;
    if (buffer.size() < 5) {
      buffer.clear();  // no room for a checksum: a transfer error
    } else {
      const std::string received = buffer.substr(buffer.size() - 3, 2);
      buffer = buffer.substr(1, buffer.size() - 5);
      unsigned sum = 0;
      for (unsigned char ch : buffer) sum ^= ch;
      good = Hex2(sum) == received;
    }
    if (!good) {
      ++transferErrors;
      screen.Put(11, 50, "-->Errore nel trasferimento seriale");
      return;
    }
    ++verified;
    ShowRmc(saveFlag);
  }

  // Cuts buffer at its commas; returns the field count the program hands on.
  std::size_t Split() {
    std::size_t n = 0;
    std::string field;
    for (char ch : buffer) {
      if (ch != ',') {
        field.push_back(ch);
        continue;
      }
      if (n < kSlots) slots[n] = field.empty() ? std::string(kNull) : field;
      ++n;
      field.clear();
    }
    if (n < kSlots) slots[n] = field;
    ++n;
    return n < kSlots ? n : kSlots;
  }

  void ShowRmc(std::int16_t saveFlag) {
    if (buffer.compare(0, 5, "GPRMC") != 0) return;
    const std::size_t count = Split();
    screen.Put(11, 52, "Record ricevuto=" + slots[0]);
    auto triple = [](const std::string& f, char sep) {
      return Middle(f, 1, 2) + sep + Middle(f, 3, 2) + sep + Middle(f, 5, 2);
    };
    screen.Put(10, 1, "Data=" + triple(slots[9], '/') + ",Ora UTC=" + triple(slots[1], ':'));
    screen.Put(11, 1, "Stato del GPS=");
    if (slots[2] != "A") {
      screen.Put(11, 15, "ERRORE");
      return;
    }
    screen.Put(11, 15, "OK    ");
    screen.Put(12, 1, "Latitudine=" + slots[3] + "-" + slots[4]);
    screen.Put(13, 1, "Longitudine=" + slots[5] + "-" + slots[6]);
    screen.Put(14, 1, "Velocit\x85=" + slots[7]);
    screen.Put(15, 1, "Direzione di movimento=" + slots[8]);
    screen.Put(16, 1, "Variazione magnetica=" + slots[10]);
    screen.Put(17, 1, "Direzione variazione magnetica=" + slots[11]);
    if (saveFlag != 1) {
      screen.Put(10, 52, "SALVATAGGIO DATI NON ATTIVO");
      return;
    }
    screen.Put(10, 52, "SALVATAGGIO DATI ATTIVO    ");
    for (std::size_t i = 0; i + 1 < count; ++i) log += slots[i] + ";";
    ++records;
  }
};

class Run;

// The scripted port, with a look at the program after each byte it handled:
// the receive handler asks InputPending() again after every character.
class CheckedPort : public platform::ScriptedSerialPort {
 public:
  explicit CheckedPort(Run& run) : run_(run) {}
  bool InputPending() override;
  char ReadChar() override;
  // One character at a time, so that the program can be compared with the
  // model after every byte.
  std::string_view Waiting() const override;
  void Consume(std::size_t count) override;

 private:
  Run& run_;
  bool handling_ = false;
  mutable bool started_ = false;  // the screen before the first byte has been taken
  char last_ = 0;
};

class Run {
 public:
  Run(const std::uint8_t* data, std::size_t size) : plan_(data[0]) {
    stream_.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    console_.AddAnswer("1");
    for (std::size_t at = 0, n = 0; at < stream_.size(); at += plan_.chunk) {
      events_.Bytes(std::string_view(stream_).substr(at, plan_.chunk));
      ++n;
      if (plan_.f1Period != 0 && n % plan_.f1Period == 0) events_.Key(platform::kKeyF1);
    }
    events_.Key(platform::kKeyEscape);
  }

  void Go() {
    const int status = app::ExitStatus(shell_.Run());
    if (status != 0) Fail("exit status " + std::to_string(status) + " after Escape");
    if (handled_ != stream_.size())
      Fail("handled " + std::to_string(handled_) + " of " + std::to_string(stream_.size()) +
           " bytes");
    if (events_.Remaining() != 0) Fail("events left over after Escape");
    if (port_.IsOpen() || port_.Armed()) Fail("port still open or armed after Escape");
    if (stream_.empty()) BeforeFirstByte();  // nothing came: the screen is the title screen
    CheckAll();
  }

  // The program is about to take its first received byte: the screen as it
  // stands now (title, logo, help, progress line) is what the bytes start from.
  // Rows 4 to 21, 24 and 25 hold no text yet (the logo is pixels only).
  void BeforeFirstByte() {
    model_.screen.CopyFrom(console_.Model());
    const std::string blank(kColumns, ' ');
    for (int r : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25})
      if (model_.screen.Row(r) != blank)
        Fail("row " + std::to_string(r) + " is not blank before the first byte: [" +
             model_.screen.Row(r) + "]");
  }

  void AfterByte(char c) {
    const std::int16_t saveFlag = plan_.SaveFlagAt(handled_);
    ++handled_;
    model_.Receive(c, saveFlag);
    const nmea::FramingState& f = shell_.Reception().Framing();
    if (f.buffer.size() > kLongestCollected)
      Fail("buffer holds " + std::to_string(f.buffer.size()) + " characters");
    if (f.started != (model_.collecting ? 1 : 0) || f.complete != 0)
      Fail("framing flags started=" + std::to_string(f.started) +
           " complete=" + std::to_string(f.complete) + " after byte " + std::to_string(handled_));
    if (f.buffer != model_.buffer) Fail("buffer differs after byte " + std::to_string(handled_));
    if (shell_.SaveFlag != saveFlag) Fail("SaveFlag differs from the keys pressed");
    CheckRow(21);
    if (c == '\n') CheckAll();
  }

 private:
  void CheckRow(int row) const {
    const platform::ScreenModel& screen = console_.Model();
    const std::string& expected = model_.screen.Row(row);
    for (int c = 1; c <= kColumns; ++c) {
      if (screen.Glyph(row, c) == static_cast<unsigned char>(expected[c - 1])) continue;
      Fail("screen row " + std::to_string(row) + ", column " + std::to_string(c) + " after byte " +
           std::to_string(handled_) + ":\n  is        [" + screen.Row(row) + "]\n  should be [" +
           expected + "]");
    }
  }

  void CheckAll() {
    for (int r = 1; r <= kRows; ++r) CheckRow(r);
    for (std::size_t i = 0; i < kSlots; ++i)
      if (shell_.Fields()[i] != model_.slots[i]) Fail("field slot " + std::to_string(i));
    const std::string& content = files_.content;
    if (content.size() < logged_) Fail("FILEOUT.TXT shrank");
    if (content.size() > logged_) {
      // One line feed completes at most one sentence: the piece is one record.
      const std::string_view piece = std::string_view(content).substr(logged_);
      if (piece.substr(0, 5) != "GPRMC" || piece.back() != ';')
        Fail("appended piece is no whole record: [" + std::string(piece) + "]");
      logged_ = content.size();
    }
    if (content != model_.log)
      Fail("FILEOUT.TXT is\n  [" + content + "]\nbut should be\n  [" + model_.log + "]");
    if (files_.isOpen) Fail("FILEOUT.TXT left open");
    if (static_cast<std::uint64_t>(files_.opens) != model_.records ||
        shell_.Log().records != model_.records)
      Fail("records: " + std::to_string(shell_.Log().records) + " written, " +
           std::to_string(files_.opens) + " opens, " + std::to_string(model_.records) +
           " expected");
    if (model_.records != 0 && files_.openName != "FILEOUT.TXT") Fail("log file name");
    const nmea::Receiver& r = shell_.Reception();
    if (r.verified != model_.verified || r.transferErrors != model_.transferErrors)
      Fail("verified " + std::to_string(r.verified) + " (expected " +
           std::to_string(model_.verified) + "), transfer errors " +
           std::to_string(r.transferErrors) + " (expected " +
           std::to_string(model_.transferErrors) + ")");
  }

  Plan plan_;
  std::string stream_;
  std::size_t handled_ = 0;
  std::size_t logged_ = 0;
  Model model_;

  platform::MemoryConsole console_;
  platform::ScriptedKeyboard keyboard_;
  CheckedPort port_{*this};
  platform::MemoryFileStore files_;
  platform::ScriptedEvents events_{keyboard_, port_};
  app::Shell shell_{{console_, keyboard_, port_, files_, events_}};
};

bool CheckedPort::InputPending() {
  if (handling_) {
    handling_ = false;
    run_.AfterByte(last_);
  }
  return ScriptedSerialPort::InputPending();
}

std::string_view CheckedPort::Waiting() const {
  if (charsRead == 0 && !started_) {
    started_ = true;
    run_.BeforeFirstByte();
  }
  return ScriptedSerialPort::Waiting().substr(0, 1);
}

char CheckedPort::ReadChar() {
  if (charsRead == 0 && !started_) {
    started_ = true;
    run_.BeforeFirstByte();
  }
  last_ = ScriptedSerialPort::ReadChar();
  handling_ = true;
  return last_;
}

void CheckedPort::Consume(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) ReadChar();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Run run(data, size);
  run.Go();
  return 0;
}
