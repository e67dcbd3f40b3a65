// An independent model of what nmeawatch must show and log after its start-up
// and a given stream of received bytes and keys: the screen texts, the framing
// of sentences between "$" and the line feed, the checksum, the field table,
// the save flag and the records of FILEOUT.TXT.
//
// The model is written from the rules of the program's screen, framing,
// checksum, field table and record format, not from its code. The end-to-end
// tests compare the real program's terminal and log against it; the reception
// fuzz target compares the program run on the in-memory platform, byte by
// byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testing_support {

class MonitorModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  // "$" and what follows it, carriage return included, that a sentence may
  // collect; one character more drops it.
  static constexpr std::size_t kLongestCollected = 220;
  static constexpr std::size_t kSlots = 51;

  // The start-up screen after the answer portText at the prompt.
  explicit MonitorModel(std::string_view portText);

  // One run of the receive handler over bytes (none: the handler does not run).
  void Receive(std::string_view bytes);
  // The same in steps: StartReceiving() is the handler's progress line, each
  // ReceiveByte() one pass of its loop over the waiting characters.
  void StartReceiving();
  void ReceiveByte(char c);
  // F1 and F2 as the main loop handles them.
  void PressF1() { saveFlag_ = saveFlag_ == 1 ? 0 : 1; }
  void PressF2();
  // The talker whose RMC is shown: two letters ("GP" until set), or empty
  // for every talker.
  void SetTalker(std::string talker) { talker_ = std::move(talker); }

  // The byte in a cell, or nothing when no text was ever written there.
  std::optional<unsigned char> Cell(int row, int column) const {
    return cells_[row - 1][column - 1];
  }
  // The 80 bytes of a row, a blank where no text was ever written.
  std::string RowText(int row) const;
  const std::string& Log() const { return log_; }
  int Verified() const { return verified_; }
  int TransferErrors() const { return transferErrors_; }
  int ShownRmc() const { return shownRmc_; }
  int Logged() const { return logged_; }

  // The program's state as the model has it: the sentence buffer (while
  // collecting: "$" and what followed; after a line feed: the body, until the
  // next "$"), whether a sentence is being collected, the field table and
  // the save flag.
  const std::string& Buffer() const { return buffer_; }
  bool Collecting() const { return started_; }
  const std::array<std::string, kSlots>& Fields() const { return fields_; }
  int SaveFlag() const { return saveFlag_; }

  // The rows written since the last call, bit r for row r (1 to 25).
  std::uint32_t TakeWrittenRows() {
    const std::uint32_t rows = writtenRows_;
    writtenRows_ = 0;
    return rows;
  }

 private:
  void Write(int row, int column, std::string_view text);
  void CompleteSentence();
  void ShowRmc();
  int SplitFields(const std::string& body);

  std::array<std::array<std::optional<unsigned char>, kColumns>, kRows> cells_{};
  std::uint32_t writtenRows_ = 0;
  bool activityLabelShown_ = false;
  // Framing.
  std::string buffer_;
  bool started_ = false;
  // Field table, never cleared.
  std::array<std::string, kSlots> fields_{};
  int saveFlag_ = 1;
  std::string talker_ = "GP";
  bool talkerNoticed_ = false;
  std::string log_;
  int verified_ = 0, transferErrors_ = 0, shownRmc_ = 0, logged_ = 0;
};

}  // namespace testing_support
