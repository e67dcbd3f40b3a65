#include "rmc/display.h"

#include <string>
#include <string_view>

namespace rmc {
namespace {

constexpr std::string_view kSentenceType = "GPRMC";
constexpr std::string_view kValidFix = "A";

constexpr int kDateRow = 10;  // column 1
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

// Characters p to p + n - 1 (1-based) of s, or as many of them as exist.
std::string_view Middle(std::string_view s, std::size_t p, std::size_t n) {
  if (p - 1 >= s.size()) return {};
  return s.substr(p - 1, n);
}

// "ab", sep, "cd", sep, "ef" from the first six characters of a field.
std::string Triple(std::string_view field, char sep) {
  std::string out;
  out.append(Middle(field, 1, 2)).push_back(sep);
  out.append(Middle(field, 3, 2)).push_back(sep);
  out.append(Middle(field, 5, 2));
  return out;
}

}  // namespace

void Display::ShowRmc() {
  const std::string_view body = framing_.buffer;
  if (body.substr(0, kSentenceType.size()) != kSentenceType) return;
  ++shown;
  const std::int16_t count = fields_.SplitFields(body);
  const FieldTable& f = fields_;

  console_.MoveCursor(kRecordRow, kRecordColumn);
  console_.WriteText(std::string(kRecordLabel) + f[0], true);

  console_.MoveCursor(kDateRow, 1);
  console_.WriteText("Data=" + Triple(f[9], '/') + ",Ora UTC=" + Triple(f[1], ':'), true);
  console_.MoveCursor(kStatusRow, 1);
  console_.WriteText(kStatusLabel, false);

  if (f[2] != kValidFix) {
    console_.MoveCursor(kStatusRow, kStatusColumn);
    console_.WriteText(kStatusError, true);
    return;
  }
  console_.MoveCursor(kStatusRow, kStatusColumn);
  console_.WriteText(kStatusOk, true);

  const std::string rows[] = {
      "Latitudine=" + f[3] + "-" + f[4],
      "Longitudine=" + f[5] + "-" + f[6],
      "Velocit\x85=" + f[7],
      "Direzione di movimento=" + f[8],
      "Variazione magnetica=" + f[10],
      "Direzione variazione magnetica=" + f[11],
  };
  int row = kFirstValueRow;
  for (const auto& text : rows) {
    console_.MoveCursor(row++, 1);
    console_.WriteText(text, true);
  }

  console_.MoveCursor(kSaveRow, kSaveColumn);
  if (saveFlag_ == 1) {
    console_.WriteText(kSaveOn, true);
    log_.AppendRecord(count);
  } else {
    console_.WriteText(kSaveOff, true);
  }
}

}  // namespace rmc
