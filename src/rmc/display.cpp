#include "rmc/display.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rmc {
namespace {

// "GPRMC": a talker's two letters, then the type. A longer type that starts
// with these passes.
constexpr std::size_t kTalkerSize = 2;
constexpr std::string_view kRmc = "RMC";
constexpr std::string_view kValidFix = "A";

constexpr int kDateRow = 10;  // column 1
constexpr std::string_view kDateLabel = "Data=";
constexpr std::string_view kTimeLabel = ",Ora UTC=";
// "dd/mm/yy" and "hh:mm:ss": at most two characters of a field each piece.
constexpr std::size_t kTripleWidth = 8;
constexpr std::size_t kDateLineWidth =
    kDateLabel.size() + kTripleWidth + kTimeLabel.size() + kTripleWidth;
constexpr int kSaveRow = 10, kSaveColumn = 52;
constexpr std::string_view kSaveOn = "SALVATAGGIO DATI ATTIVO    ";
constexpr std::string_view kSaveOff = "SALVATAGGIO DATI NON ATTIVO";
constexpr int kStatusRow = 11, kStatusColumn = 15;
constexpr std::string_view kStatusLabel = "Stato del GPS=";
constexpr std::string_view kStatusOk = "OK    ";
constexpr std::string_view kStatusError = "ERRORE";
constexpr int kRecordRow = 11, kRecordColumn = 52;
constexpr std::string_view kRecordLabel = "Record ricevuto=";
constexpr int kFirstValueRow = 12;  // rows 12 to 17, column 1
constexpr int kLatitudeRow = kFirstValueRow, kLongitudeRow = kFirstValueRow + 1;
// A row the screen leaves free.
constexpr int kTalkerNoticeRow = 18, kTalkerNoticeColumn = 1;
// The log's row: the room left for it, when that runs low.
constexpr int kRoomNoticeRow = 19, kRoomNoticeColumn = 1;
constexpr std::chrono::hours kRoomNoticeBelow{24};

// "about 5 hours", "about 12 minutes", "less than a minute".
std::string HowLong(std::chrono::seconds lasts) {
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(lasts).count();
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(lasts).count();
  if (hours >= 2) return "about " + std::to_string(hours) + " hours";
  if (hours == 1) return "about an hour";
  if (minutes >= 2) return "about " + std::to_string(minutes) + " minutes";
  if (minutes == 1) return "about a minute";
  return "less than a minute";
}

// A talker: two upper-case letters. A sentence whose type starts with "P" is
// a maker's own (Garmin's PGRMC is no RMC).
bool IsTalker(std::string_view s) {
  return s.size() == kTalkerSize && s[0] != 'P' &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Whether `body` is an RMC sentence of some talker.
bool IsRmc(std::string_view body) {
  return body.size() >= kTalkerSize + kRmc.size() && IsTalker(body.substr(0, kTalkerSize)) &&
         body.substr(kTalkerSize, kRmc.size()) == kRmc;
}

// Characters p to p + n - 1 (1-based) of s, or as many of them as exist.
std::string_view Middle(std::string_view s, std::size_t p, std::size_t n) {
  if (p - 1 >= s.size()) return {};
  return s.substr(p - 1, n);
}

// Appends "ab", sep, "cd", sep, "ef" from the first six characters of a field.
void AppendTriple(std::string& out, std::string_view field, char sep) {
  out.append(Middle(field, 1, 2)).push_back(sep);
  out.append(Middle(field, 3, 2)).push_back(sep);
  out.append(Middle(field, 5, 2));
}

}  // namespace

void Display::ShowRmc() {
  const std::string_view body = framing_.buffer;
  if (!IsRmc(body)) return;
  if (!talker_.empty() && body.substr(0, kTalkerSize) != talker_) {
    NoteOtherTalker(body.substr(0, kTalkerSize + kRmc.size()));
    return;
  }
  ++shown;
  const std::int16_t count = fields_.SplitFields(body);
  const FieldTable& f = fields_;

  // Each row is put together in one buffer kept from sentence to sentence.
  std::string& line = line_;
  console_.MoveCursor(kRecordRow, kRecordColumn);
  console_.WriteText(line.assign(kRecordLabel).append(f[0]), true);

  console_.MoveCursor(kDateRow, 1);
  line.assign(kDateLabel);
  AppendTriple(line, f[9], '/');
  line.append(kTimeLabel);
  AppendTriple(line, f[1], ':');
  console_.WriteText(line, true);
  console_.MoveCursor(kStatusRow, 1);
  console_.WriteText(kStatusLabel, false);

  if (f[2] != kValidFix) {
    console_.MoveCursor(kStatusRow, kStatusColumn);
    console_.WriteText(kStatusError, true);
    return;
  }
  console_.MoveCursor(kStatusRow, kStatusColumn);
  console_.WriteText(kStatusOk, true);

  int row = kFirstValueRow;
  const auto show = [&](const std::string& text) {
    console_.MoveCursor(row++, 1);
    console_.WriteText(text, true);
  };
  show(line.assign("Latitudine=").append(f[3]).append("-").append(f[4]));
  show(line.assign("Longitudine=").append(f[5]).append("-").append(f[6]));
  show(line.assign("Velocit\x85=").append(f[7]));
  show(line.assign("Direzione di movimento=").append(f[8]));
  show(line.assign("Variazione magnetica=").append(f[10]));
  show(line.assign("Direzione variazione magnetica=").append(f[11]));

  console_.MoveCursor(kSaveRow, kSaveColumn);
  if (saveFlag_ == 1) {
    console_.WriteText(kSaveOn, true);
    log_.AppendRecord(count);
    NoteRoomLeft();
  } else {
    console_.WriteText(kSaveOff, true);
  }
}

void Display::NoteRoomLeft() {
  const std::optional<platform::RoomLeft> left = log_.RoomLeft();
  std::string notice;
  if (left && left->lasts < kRoomNoticeBelow) {
    notice = "Disk nearly full: room for " + std::string(kLogFileName) + " for " +
             HowLong(left->lasts) + (left->measured ? " at this rate" : " at a fix a second");
  }
  if (notice == roomNotice_) return;
  // Blanks over what the last notice showed beyond this one.
  std::string text = notice;
  if (text.size() < roomNotice_.size()) text.append(roomNotice_.size() - text.size(), ' ');
  console_.MoveCursor(kRoomNoticeRow, kRoomNoticeColumn);
  console_.WriteText(text, true);
  roomNotice_ = std::move(notice);
}

void Display::NoteOtherTalker(std::string_view type) {
  if (shown != 0 || otherTalkerNoticed) return;
  otherTalkerNoticed = true;
  const std::string_view talker = type.substr(0, kTalkerSize);
  console_.MoveCursor(kTalkerNoticeRow, kTalkerNoticeColumn);
  line_.assign(type).append(" arrives but no ").append(talker_).append(kRmc);
  line_.append(": start nmeawatch with --talker ").append(talker).append(" (or --talker any)");
  console_.WriteText(line_, true);
}

std::vector<std::string> Display::ShownFix() const {
  std::vector<std::string> rows;
  if (shown == 0) return rows;
  // Each row up to where this display's texts on it end: the date line and
  // the status are followed by other texts further right.
  const struct {
    int row;
    std::size_t width;
  } fixRows[] = {
      {kDateRow, kDateLineWidth},
      {kStatusRow, kStatusColumn - 1 + kStatusOk.size()},
      {kLatitudeRow, platform::ScreenModel::kColumns},
      {kLongitudeRow, platform::ScreenModel::kColumns},
  };
  const platform::ScreenModel& screen = console_.Model();
  for (const auto& [row, width] : fixRows) {
    std::string text = screen.Row(row).substr(0, width);
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) rows.push_back(std::move(text));
  }
  return rows;
}

}  // namespace rmc
