// Coordinates, times, numbers and the escaping of logged bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fix.h"
#include "text_escape.h"
#include "track_writer.h"

namespace fileout2gpx {
namespace {

struct AngleCase {
  const char* value;
  const char* hemisphere;
  std::optional<std::string> degrees;  // nullopt: rejected
};

TEST(Conversion, LatitudeToSignedDegrees) {
  const std::vector<AngleCase> cases = {
      {"4807.038", "N", "48.11730000"},
      {"4807.038", "S", "-48.11730000"},
      {"0000.000", "S", "0.00000000"},  // no negative zero
      {"5336.4800", "N", "53.60800000"},
      {"3351.1234", "S", "-33.85205667"},    // 51.1234 / 60 = 0.852056666...
      {"4916.45", "N", "49.27416667"},       // rounds up
      {"0100.00000001", "N", "1.00000000"},  // 1e-8 minute is below the last decimal
      {"0000.0000003", "N", "0.00000001"},   // 5e-9 degree rounds half up
      {"4203.97445012", "N", "42.06624084"},
      {"4807", "N", "48.11666667"},  // whole minutes
      {"4807.", "N", "48.11666667"},
      {"807.038", "N", "8.11730000"},  // one degree digit
      {"9000.0000", "N", "90.00000000"},
      {"8959.9999994", "N", "89.99999999"},   // 59.9999994 / 60 = 0.99999999
      {"8959.99999999", "N", "90.00000000"},  // 0.99999999983 rounds up to the pole
      {"9000.0001", "N", std::nullopt},       // past the pole
      {"9100.0000", "N", std::nullopt},
      {"4860.000", "N", std::nullopt},  // minutes must be below 60
      {"4807.038", "E", std::nullopt},  // wrong hemisphere letter
      {"4807.038", "n", std::nullopt},
      {"4807.038", "NULL", std::nullopt},
      {"4807.038", "", std::nullopt},
      {"NULL", "N", std::nullopt},
      {"", "N", std::nullopt},
      {"48.07038", "N", std::nullopt},   // too few digits before the point
      {"04807.038", "N", std::nullopt},  // three degree digits
      {"-4807.038", "N", std::nullopt},
      {"4807.0 38", "N", std::nullopt},
      {"4807.03.8", "N", std::nullopt},
      {"48a7.038", "N", std::nullopt},
  };
  for (const AngleCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.hemisphere);
    const std::optional<std::int64_t> units = ParseLatitude(c.value, c.hemisphere);
    ASSERT_EQ(units.has_value(), c.degrees.has_value());
    if (units) {
      EXPECT_EQ(FormatDegrees(*units), *c.degrees);
    }
  }
}

TEST(Conversion, LongitudeToSignedDegrees) {
  const std::vector<AngleCase> cases = {
      {"01131.000", "E", "11.51666667"},
      {"01131.000", "W", "-11.51666667"},
      {"15112.5", "W", "-151.20833333"},
      {"00953.9000", "E", "9.89833333"},
      {"17959.9999", "W", "-179.99999833"},
      {"18000.0000", "E", "180.00000000"},
      {"1131.000", "E", "11.51666667"},  // two degree digits
      {"131.000", "E", "1.51666667"},
      {"18000.0001", "E", std::nullopt},
      {"18100.0000", "W", std::nullopt},
      {"01160.000", "E", std::nullopt},
      {"01131.000", "N", std::nullopt},
      {"001131.000", "E", std::nullopt},  // four degree digits
      {"NULL", "E", std::nullopt},
  };
  for (const AngleCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.hemisphere);
    const std::optional<std::int64_t> units = ParseLongitude(c.value, c.hemisphere);
    ASSERT_EQ(units.has_value(), c.degrees.has_value());
    if (units) {
      EXPECT_EQ(FormatDegrees(*units), *c.degrees);
    }
  }
}

TEST(Conversion, TimeAndDateToIso8601) {
  struct Case {
    const char* time;
    const char* date;
    std::optional<std::string> iso;  // nullopt: time or date rejected
  };
  const std::vector<Case> cases = {
      {"123519", "230394", "1994-03-23T12:35:19Z"},
      {"123519.25", "230394", "1994-03-23T12:35:19.25Z"},
      {"000000.000", "010100", "2000-01-01T00:00:00.000Z"},
      {"235959.999999999", "311279", "2079-12-31T23:59:59.999999999Z"},
      {"120000.", "010180", "1980-01-01T12:00:00Z"},  // a bare point has no fraction
      {"120000", "311299", "1999-12-31T12:00:00Z"},
      {"120000", "290200", "2000-02-29T12:00:00Z"},  // 2000 is a leap year
      {"120000", "290296", "1996-02-29T12:00:00Z"},
      {"120000", "290201", std::nullopt},
      {"120000", "300200", std::nullopt},
      {"120000", "310499", std::nullopt},
      {"120000", "000199", std::nullopt},
      {"120000", "011399", std::nullopt},
      {"120000", "010099", std::nullopt},
      {"120000", "01019", std::nullopt},
      {"120000", "NULL", std::nullopt},
      {"120000", "0101999", std::nullopt},
      {"240000", "010199", std::nullopt},
      {"126000", "010199", std::nullopt},
      {"120060", "010199", std::nullopt},  // no leap seconds in xsd:dateTime
      {"12000", "010199", std::nullopt},
      {"NULL", "010199", std::nullopt},
      {"120000,5", "010199", std::nullopt},
      {"120000.1234567890", "010199", std::nullopt},  // ten fraction digits
      {"12:00:00", "010199", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time) + " " + c.date);
    const bool valid = IsValidTime(c.time) && IsValidDate(c.date);
    ASSERT_EQ(valid, c.iso.has_value());
    if (valid) {
      EXPECT_EQ(IsoTime(c.time, c.date), *c.iso);
    }
  }
}

TEST(Conversion, DecimalsInPlainForm) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"022.4", "22.4"},
      {"000.0", "0.0"},
      {"0", "0"},
      {".5", "0.5"},
      {"7.", "7"},
      {"360", "360"},
      {"1.250", "1.250"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"NULL", std::nullopt},
  };
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NormalizeDecimal(text), plain);
  }
}

TEST(Conversion, SpeedInMetresPerSecond) {
  EXPECT_EQ(KnotsToMetresPerSecond("22.4"), "11.524");
  EXPECT_EQ(KnotsToMetresPerSecond("0"), "0.000");
  EXPECT_EQ(KnotsToMetresPerSecond("1"), "0.514");
  EXPECT_EQ(KnotsToMetresPerSecond("10"), "5.144");
  EXPECT_EQ(KnotsToMetresPerSecond("0.001"), "0.001");  // 0.000514 rounds up
  EXPECT_EQ(KnotsToMetresPerSecond("0.0009"), "0.000");
  EXPECT_EQ(KnotsToMetresPerSecond("999999.999999"), "514444.444");
}

TEST(Escaping, Xml) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
      // Tab and line ends are XML characters, but not kept in any format.
      {"tab\tnl\ncr\r",
       "tab\xEF\xBF\xBDnl\xEF\xBF\xBD"
       "cr\xEF\xBF\xBD"},
      {std::string("nul\0esc\x1b", 8),
       "nul\xEF\xBF\xBD"
       "esc\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
      {"cp437 \x85", "cp437 \xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    std::string out;
    AppendXmlEscaped(out, text);
    EXPECT_EQ(out, escaped);
  }
}

TEST(Escaping, Json) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      // Controls, and bytes that are no UTF-8, as U+FFFD like the other formats.
      {std::string("\0\n\x1f\x7f", 4), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"cp437 \x85 \xFF", "\"cp437 \xEF\xBF\xBD \xEF\xBF\xBD\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, escaped);
  }
}

TEST(Escaping, CsvField) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak",
       "line\xEF\xBF\xBD"
       "break"},
      {"cr\r", "cr\xEF\xBF\xBD"},
      {"semi;colon", "semi;colon"},
      // Serial bytes that would drive a terminal, and bytes that are no UTF-8.
      {"\x1b]0;title\x07\x1b[2J", "\xEF\xBF\xBD]0;title\xEF\xBF\xBD\xEF\xBF\xBD[2J"},
      {"del\x7f", "del\xEF\xBF\xBD"},
      {"Velocit\x85", "Velocit\xEF\xBF\xBD"},
      {"caf\xC3\xA9,", "\"caf\xC3\xA9,\""},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    std::string out;
    AppendCsvField(out, text);
    EXPECT_EQ(out, escaped);
  }
}

// Bytes from the serial line read the same in the three formats: what no
// format may hold, or what would act as a control, is U+FFFD in each.
TEST(Escaping, EveryFormatReplacesTheSameBytes) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* legend;
    std::string text;
    std::string written;  // in every format, none of them quoting or escaping it
  };
  const std::vector<Case> cases = {
      {"terminal title and clear screen", "\x1b]0;t\x07\x1b[2J", r + "]0;t" + r + r + "[2J"},
      {"NUL, tab, line ends, DEL", std::string("\0\t\r\n\x7f", 5), r + r + r + r + r},
      {"8-bit CSI, a C1 control",
       "\x9b"
       "2J",
       r + "2J"},
      {"CSI as UTF-8 (U+009B), one character",
       "\xC2\x9B"
       "2J",
       r + "2J"},
      {"code page 437 letter", "Velocit\x85", "Velocit" + r},
      {"noncharacter U+FFFF", "\xEF\xBF\xBF", r},
      {"two bytes that are no UTF-8", "\xC0\xAF", r + r},
      {"printable UTF-8 kept", "caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC",
       "caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::string xml, json, csv;
    AppendXmlEscaped(xml, c.text);
    AppendJsonString(json, c.text);
    AppendCsvField(csv, c.text);
    EXPECT_EQ(xml, c.written);
    EXPECT_EQ(json, "\"" + c.written + "\"");
    EXPECT_EQ(csv, c.written);
  }
}

// Logged text that a spreadsheet would take for a formula gets a leading "'".
TEST(Escaping, CsvTextCellsNeverStartAFormula) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"\t=1", "'" + r + "=1"},
      {"\r=1", "'" + r + "=1"},
      {"a=b", "a=b"},  // only the first character counts
      {"GPRMC", "GPRMC"},
      {"", ""},
  };
  for (const auto& [text, cell] : cases) {
    SCOPED_TRACE(text);
    std::string out;
    AppendCsvTextCell(out, text);
    EXPECT_EQ(out, cell);
  }
}

// File names and arguments in messages: in full, but nothing that drives a terminal.
TEST(Escaping, NamesInMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FILEOUT.TXT", "FILEOUT.TXT"},
      {"logs/giorno 1/FILEOUT.TXT", "logs/giorno 1/FILEOUT.TXT"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
      {"a\\b", "a\\\\b"},  // so that an escape cannot be faked
      {"csi\xC2\x9B"
       "2J",
       "csi\\xC2\\x9B2J"},
      {"8bit\x9b"
       "2J",
       "8bit\\x9B2J"},
      {"new\nline", "new\\x0Aline"},
      {"cp437\x85", "cp437\\x85"},
      {"txt.\xE2\x80\xAE"
       "exe",
       "txt.\\xE2\\x80\\xAEexe"},                      // right-to-left override
      {std::string(100, 'x'), std::string(100, 'x')},  // not cut short
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EscapeForMessage(text), escaped);
  }
}

TEST(Escaping, MessagesShowOnlyPrintableAscii) {
  EXPECT_EQ(QuoteForMessage("V"), "'V'");
  EXPECT_EQ(QuoteForMessage("\x1b[2J"), "'\\x1B[2J'");
  EXPECT_EQ(QuoteForMessage("it's \\"), "'it\\x27s \\x5C'");
  EXPECT_EQ(QuoteForMessage(std::string(40, 'a')), "'" + std::string(32, 'a') + "...'");
}

}  // namespace
}  // namespace fileout2gpx
