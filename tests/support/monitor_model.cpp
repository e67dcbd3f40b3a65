/*
 * Received bytes become screen cells, counters and log records here. Receive hands each byte to
 * ReceiveByte, which collects from "$" to the line feed; CompleteSentence then checks the checksum
 * and strips the frame, and ShowRmc splits the body into fields, fills the rows and appends to the
 * log. The collecting state outlives a call, so a sentence may arrive in pieces over several runs.
 * All screen text goes through Write, which also marks the row as written.
 */
#include "support/monitor_model.h"

#include "support/test_support.h"  // the prompt and the waiting line

namespace testing_support {
namespace {

// Texts and places of the screen.
constexpr std::string_view kTitle = "Global Positioning System ";
constexpr std::string_view kVersion = "NMEA 0183 V 2.0 by MELDOR";
constexpr std::string_view kHelp = "ESC per uscire-F1 salvataggio ON/OFF";
constexpr std::string_view kProgress = "Receive data at 4800 8N1 in progress";
constexpr std::string_view kActivity = "Port activity-->";
constexpr std::string_view kTransferError = "-->Errore nel trasferimento seriale";
constexpr std::string_view kTestLine = "PROVA PRESSIONE TASTO F2";
// Padded to the length of kSaveOff, since both are written at the same place and the shorter would
// leave a tail of the longer.
constexpr std::string_view kSaveOn = "SALVATAGGIO DATI ATTIVO    ";
constexpr std::string_view kSaveOff = "SALVATAGGIO DATI NON ATTIVO";

// Positions count from 1, so from1 must be at least 1: Mid("123519", 3, 2) is "35". A start past
// the end gives an empty string, where substr could throw.
std::string Mid(const std::string& s, std::size_t from1, std::size_t count) {
  if (from1 > s.size()) return "";
  return s.substr(from1 - 1, count);
}

// Keeps the leading zero, 10 giving "0A", because the result is compared with exactly two received
// characters.
std::string TwoHex(unsigned value) {
  const char* digits = "0123456789ABCDEF";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

}  // namespace

MonitorModel::MonitorModel(std::string_view portText) {
  Write(1, 29, kTitle);
  Write(2, 2, kVersion);
  Write(23, 20, kHelp);
  Write(15, 30, std::string(kPortPrompt) + std::string(portText));
  // Blanks the prompt and the start of the answer. The cells then hold written blanks, which
  // Cell() tells apart from cells never written.
  Write(15, 30, std::string(25, ' '));
  Write(22, 42, std::string(kWaitingLine) + "com" + std::string(portText) + ":");
}

void MonitorModel::Write(int row, int column, std::string_view text) {
  writtenRows_ |= std::uint32_t{1} << row;
  for (unsigned char c : text) {
    // Text is cut at column 80, not wrapped: the 35 characters of kTransferError written at column
    // 50 lose their last four.
    if (column > kColumns) break;
    cells_[row - 1][column - 1] = c;
    ++column;
  }
}

std::string MonitorModel::RowText(int row) const {
  std::string text(kColumns, ' ');
  for (int c = 0; c < kColumns; ++c)
    if (const auto& cell = cells_[row - 1][c]) text[c] = static_cast<char>(*cell);
  return text;
}

void MonitorModel::PressF2() {
  Write(9, 1, std::string(kTestLine) + " " + std::to_string(saveFlag_) + " ");
}

void MonitorModel::Receive(std::string_view bytes) {
  if (bytes.empty()) return;
  StartReceiving();
  for (char c : bytes) ReceiveByte(c);
}

void MonitorModel::StartReceiving() {
  Write(22, 42, kProgress);
  activityLabelShown_ = false;
}

void MonitorModel::ReceiveByte(char c) {
  // The label goes before every character; nothing else writes those cells,
  // so once per run of the handler shows the same.
  if (!activityLabelShown_) Write(21, 42, kActivity);
  activityLabelShown_ = true;
  Write(21, 59, std::string_view(&c, 1));
  // A "$" in the middle of a sentence restarts collection and drops the partial one without
  // counting an error. It falls through to be stored as the first character of the buffer.
  if (c == '$') {
    started_ = true;
    buffer_.clear();
  }
  if (!started_) return;
  if (c == '\n') {
    started_ = false;
    CompleteSentence();
    return;
  }
  buffer_.push_back(c);
  // The 221st character drops the sentence, again without an error; what follows is ignored until
  // the next "$".
  if (buffer_.size() > kLongestCollected) {
    started_ = false;
    buffer_.clear();
  }
}

void MonitorModel::CompleteSentence() {
  // "$" + body + "*" + two checksum characters + CR, the "*" and the CR taken
  // on trust: anything shorter than five characters has no room for a
  // checksum and counts as a transfer error.
  if (buffer_.size() < 5) {
    buffer_.clear();
    ++transferErrors_;
    Write(11, 50, kTransferError);
    return;
  }
  // With "$AB*03" and a CR the buffer holds 7 characters: the checksum is the two at index 4, the
  // body the two at index 1. 0x41 ^ 0x42 is 0x03, so it verifies.
  const std::string received = buffer_.substr(buffer_.size() - 3, 2);
  buffer_ = buffer_.substr(1, buffer_.size() - 5);  // the body stays until the next "$"
  unsigned sum = 0;
  for (unsigned char c : buffer_) sum ^= c;
  if (TwoHex(sum) != received) {
    ++transferErrors_;
    Write(11, 50, kTransferError);
    return;
  }
  ++verified_;
  ShowRmc();
}

// "A,,B" fills three slots with A, NULL and B and returns 3; an empty last field stays empty
// instead of becoming NULL. Fields past the 51st are dropped and the count stops there. Slots
// beyond the count keep the values of earlier sentences.
int MonitorModel::SplitFields(const std::string& body) {
  constexpr int kLast = static_cast<int>(kSlots);
  int n = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = body.find(',', start);
    if (comma == std::string::npos) {
      if (n < kLast) fields_[n] = body.substr(start);
      return n < kLast ? n + 1 : kLast;
    }
    const std::string field = body.substr(start, comma - start);
    if (n < kLast) fields_[n] = field.empty() ? "NULL" : field;
    ++n;
    start = comma + 1;
  }
}

void MonitorModel::ShowRmc() {
  // RMC of a talker: two capital letters but a maker's "P", then "RMC".
  const auto capital = [this](std::size_t i) { return buffer_[i] >= 'A' && buffer_[i] <= 'Z'; };
  // The length test must come first, as the others index the buffer.
  if (buffer_.size() < 5 || buffer_[0] == 'P' || !capital(0) || !capital(1) ||
      buffer_.compare(2, 3, "RMC") != 0)
    return;
  const std::string talker = buffer_.substr(0, 2);
  if (!talker_.empty() && talker != talker_) {
    // Once, while no RMC has been shown, row 18 names the talker and the option.
    if (shownRmc_ == 0 && !talkerNoticed_) {
      talkerNoticed_ = true;
      Write(18, 1,
            talker + "RMC arrives but no " + talker_ + "RMC: start nmeawatch with --talker " +
                talker + " (or --talker any)");
    }
    return;
  }
  ++shownRmc_;
  const int count = SplitFields(buffer_);
  const auto& f = fields_;
  Write(11, 52, "Record ricevuto=" + f[0]);
  // "123519" shows as 12:35:19, and an empty time, stored as NULL, as "NU:LL:".
  const std::string time = Mid(f[1], 1, 2) + ":" + Mid(f[1], 3, 2) + ":" + Mid(f[1], 5, 2);
  const std::string date = Mid(f[9], 1, 2) + "/" + Mid(f[9], 3, 2) + "/" + Mid(f[9], 5, 2);
  Write(10, 1, "Data=" + date + ",Ora UTC=" + time);
  Write(11, 1, "Stato del GPS=");
  // Any status but "A" ends here, so rows 12 to 17 keep the last good values and nothing is
  // logged.
  if (f[2] != "A") {
    Write(11, 15, "ERRORE");
    return;
  }
  // The blanks wipe the rest of an earlier "ERRORE".
  Write(11, 15, "OK    ");
  Write(12, 1, "Latitudine=" + f[3] + "-" + f[4]);
  Write(13, 1, "Longitudine=" + f[5] + "-" + f[6]);
  Write(14, 1, "Velocit\x85=" + f[7]);
  Write(15, 1, "Direzione di movimento=" + f[8]);
  Write(16, 1, "Variazione magnetica=" + f[10]);
  Write(17, 1, "Direzione variazione magnetica=" + f[11]);
  if (saveFlag_ != 1) {
    Write(10, 52, kSaveOff);
    return;
  }
  Write(10, 52, kSaveOn);
  // The last field is left out: 12 fields log f[0] to f[10], each ended by ";". No line break
  // separates records.
  for (int i = 0; i <= count - 2; ++i) log_ += f[i] + ";";
  ++logged_;
}

}  // namespace testing_support
