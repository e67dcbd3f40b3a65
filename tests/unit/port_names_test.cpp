// How port answers name devices, their numbers, and the open text's pieces.
#include "platform/port_names.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/device_error.h"
#include "support/test_support.h"

namespace {

using platform::DevicePathFor;
using platform::ParseOpenText;
using platform::PortNumber;

struct PathCase {
  const char* legend;
  std::string portText;
  std::optional<std::string> path;
};

const PathCase kPathCases[] = {
    {"com1 is the first serial port", "1", "/dev/ttyS0"},
    {"com2", "2", "/dev/ttyS1"},
    {"two digits", "10", "/dev/ttyS9"},
    {"leading zero keeps the value", "02", "/dev/ttyS1"},
    {"USB adapter", "USB0", "/dev/ttyUSB0"},
    {"CDC ACM receiver", "ACM0", "/dev/ttyACM0"},
    {"Raspberry Pi UART", "AMA0", "/dev/ttyAMA0"},
    {"letters then several digits", "USB12", "/dev/ttyUSB12"},
    {"USB adapter by its own name", "ttyUSB0", "/dev/ttyUSB0"},
    {"CDC ACM receiver by its own name", "ttyACM0", "/dev/ttyACM0"},
    {"first UART by its own name", "ttyS0", "/dev/ttyS0"},
    {"Raspberry Pi UART by its own name", "ttyAMA0", "/dev/ttyAMA0"},
    {"own name with tty in capitals", "TTYUSB0", "/dev/ttyUSB0"},
    {"com and a number is that port", "com1", "/dev/ttyS0"},
    {"COM in capitals", "COM1", "/dev/ttyS0"},
    {"Com and two digits", "Com10", "/dev/ttyS9"},
    {"com0", "com0", std::nullopt},
    {"com alone", "com", std::nullopt},
    {"com then a negative number", "com-1", std::nullopt},
    {"tty alone", "tty", std::nullopt},
    {"letters in another case are kept as typed", "usb0", "/dev/ttyusb0"},
    {"pseudo-terminal path", "/dev/pts/3", "/dev/pts/3"},
    {"by-id link", "/dev/serial/by-id/usb-u-blox_GNSS-if00",
     "/dev/serial/by-id/usb-u-blox_GNSS-if00"},
    {"empty answer", "", std::nullopt},
    {"zero", "0", std::nullopt},
    {"zeros", "00", std::nullopt},
    {"digits between letters", "x1y", std::nullopt},
    {"digits then letters", "12ab", std::nullopt},
    {"letters only", "USB", std::nullopt},
    {"blanks around the answer are ignored", " 2 ", "/dev/ttyS1"},
    {"blank after a name", "USB0\t", "/dev/ttyUSB0"},
    {"blank before a path", "  /dev/pts/3", "/dev/pts/3"},
    {"blanks only", "   ", std::nullopt},
    {"blank inside the answer", "1 2", std::nullopt},
    {"negative number", "-1", std::nullopt},
    {"relative path", "dev/ttyS0", std::nullopt},
    {"path with a NUL byte", std::string("/dev/tty\0S0", 11), std::nullopt},
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.legend;
}

class DevicePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, MapsAnswerToDevice) {
  const PathCase& c = GetParam();
  SCOPED_TRACE(c.legend);
  EXPECT_EQ(DevicePathFor(c.portText), c.path) << "port text \"" << c.portText << "\"";
}

std::string CaseName(const testing::TestParamInfo<PathCase>& info) {
  std::string name;
  for (const char* p = info.param.legend; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
  return name;
}

INSTANTIATE_TEST_SUITE_P(Answers, DevicePathTest, testing::ValuesIn(kPathCases), CaseName);

// The answer the failure message offers for a device must lead back to it.
TEST(AnswerForTest, TheAnswerOfferedForADeviceNamesThatDevice) {
  struct Case {
    const char* name;
    const char* answer;
  };
  const Case cases[] = {
      {"ttyS0", "1"},        {"ttyS9", "10"},     {"ttyS31", "32"},    {"ttyUSB0", "USB0"},
      {"ttyUSB12", "USB12"}, {"ttyACM0", "ACM0"}, {"ttyAMA0", "AMA0"}, {"ttyGPS3", "GPS3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::AnswerFor(c.name), c.answer);
    const auto back = platform::CandidatesFor(platform::AnswerFor(c.name));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->path, std::string("/dev/") + c.name);
  }
}

// Only a name may stand for a device whose name differs in case; a typed path
// is taken as it is.
TEST(AnswerForTest, OnlyNamesMayDifferInCase) {
  for (const char* name : {"usb0", "1", "com2", "ttyacm0"}) {
    SCOPED_TRACE(name);
    const auto candidates = platform::CandidatesFor(name);
    ASSERT_TRUE(candidates.has_value());
    EXPECT_TRUE(candidates->anyCase);
  }
  const auto path = platform::CandidatesFor(" /dev/ttyusb0 ");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, "/dev/ttyusb0");
  EXPECT_FALSE(path->anyCase);
}

TEST(PortNumberTest, LeadingDigitsGiveTheNumber) {
  struct Case {
    const char* text;
    int number;
  };
  const Case cases[] = {
      {"2", 2},         {"12", 12},
      {"007", 7},       {" 7", 7},
      {"12ab", 12},     {"", 0},
      {"0", 0},         {"x1", 0},
      {"USB0", 0},      {"/dev/pts/3", 0},
      {"-3", 0},        {"32767", 32767},
      {"32768", 32767}, {"99999999999", 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("port text \"") + c.text + "\"");
    EXPECT_EQ(PortNumber(c.text), c.number);
  }
}

TEST(ParseOpenTextTest, TakesThePiecesApart) {
  const auto t = ParseOpenText("com2:4800,n,8,1,rs,cd0,ds0,cs0");
  EXPECT_EQ(t.portText, "2");
  EXPECT_EQ(t.baud, 4800);
  EXPECT_EQ(t.parity, 'n');
  EXPECT_EQ(t.dataBits, 8);
  EXPECT_EQ(t.stopBits, 1);
  EXPECT_TRUE(t.dropRts);
  EXPECT_FALSE(t.waitCarrier);
  EXPECT_FALSE(t.waitCts);

  const auto bare = ParseOpenText("com/dev/pts/3:9600,e,7,2");
  EXPECT_EQ(bare.portText, "/dev/pts/3");
  EXPECT_EQ(bare.baud, 9600);
  EXPECT_EQ(bare.parity, 'e');
  EXPECT_EQ(bare.dataBits, 7);
  EXPECT_EQ(bare.stopBits, 2);
  EXPECT_FALSE(bare.dropRts);
  EXPECT_TRUE(bare.waitCarrier);
  EXPECT_TRUE(bare.waitCts);

  EXPECT_EQ(ParseOpenText("com:4800,n,8,1,rs,cd0,ds0,cs0").portText, "");
}

TEST(ParseOpenTextTest, RejectsMalformedTexts) {
  const char* bad[] = {
      "",
      "2:4800,n,8,1",
      "com2",
      "com2:",
      "com2:4800,n,8",
      "com2:fast,n,8,1",
      "com2:0,n,8,1",
      "com2:4800,x,8,1",
      "com2:4800,n,9,1",
      "com2:4800,n,8,3",
      "com2:4800,n,8,1,xx",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(std::string("open text \"") + text + "\"");
    EXPECT_THROW(ParseOpenText(text), platform::DeviceError);
  }
}

// --- What the user typed, in messages ----------------------------------------

// The locale in force (LC_ALL), for the length of a scope; `ok` false when it
// cannot be loaded.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name) : saved_(::setlocale(LC_ALL, nullptr)) {
    ok_ = ::setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  ~ScopedLocale() { ::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Where the C library looks for locales: `folder`, or its own place again
// for an empty one. (The Windows build's C runtime has no setenv.)
void SetLocalePath(const std::string& folder) {
#ifdef _WIN32
  _putenv_s("LOCPATH", folder.c_str());
#else
  if (folder.empty())
    ::unsetenv("LOCPATH");
  else
    ::setenv("LOCPATH", folder.c_str(), 1);
#endif
}

enum Charset { kUtf8, kLatin1, kAscii };

// The Windows program's messages are UTF-8 in every locale.
#ifdef _WIN32
constexpr bool kMessagesInUtf8 = true;
#else
constexpr bool kMessagesInUtf8 = false;
#endif

struct TypedCase {
  const char* legend;
  std::string typed;     // code page 437 bytes, as the prompt gives them
  std::string shown[3];  // in a UTF-8, an ISO 8859-1 and the C locale
};

const TypedCase kTypedCases[] = {
    {"ASCII passes unchanged",
     "USB0 /dev/pts/3 com1:4800,n",
     {"USB0 /dev/pts/3 com1:4800,n", "USB0 /dev/pts/3 com1:4800,n", "USB0 /dev/pts/3 com1:4800,n"}},
    {"a grave (0x85) in the locale's characters",
     "\x85\x85",
     {"\xC3\xA0\xC3\xA0", "\xE0\xE0", "\\u00e0\\u00e0"}},
    {"alpha (0xE0), which ISO 8859-1 lacks", "\xE0", {"\xCE\xB1", "\\u03b1", "\\u03b1"}},
    {"a control byte is escaped, never its glyph",
     "\x1B[2J",
     {"\\u001b[2J", "\\u001b[2J", "\\u001b[2J"}},
    {"NUL, line feed and DEL",
     std::string("a\0b\n\x7F", 5),
     {"a\\u0000b\\u000a\\u007f", "a\\u0000b\\u000a\\u007f", "a\\u0000b\\u000a\\u007f"}},
    {"a backslash is doubled, so no escape is forged",
     "\\u00e0",
     {"\\\\u00e0", "\\\\u00e0", "\\\\u00e0"}},
    // Long texts: at most 120 characters shown, a cut one ending in "...".
    {"120 characters are shown whole",
     std::string(120, 'a'),
     {std::string(120, 'a'), std::string(120, 'a'), std::string(120, 'a')}},
    {"121 are cut to 117 and \"...\"",
     std::string(121, 'a'),
     {std::string(117, 'a') + "...", std::string(117, 'a') + "...", std::string(117, 'a') + "..."}},
    {"a 100 KB paste",
     std::string(100000, '7'),
     {std::string(117, '7') + "...", std::string(117, '7') + "...", std::string(117, '7') + "..."}},
    {"a character of two bytes is never cut in half",
     std::string(116, 'a') + std::string(10, '\x85'),
     {std::string(116, 'a') + "\xC3\xA0...", std::string(116, 'a') + "\xE0...",
      std::string(116, 'a') + "..."}},
    {"escapes count as the characters they show, and are never cut",
     std::string(112, 'a') + "\x1B\x1B" + std::string(10, 'b'),
     {std::string(112, 'a') + "...", std::string(112, 'a') + "...", std::string(112, 'a') + "..."}},
    {"nor is a doubled backslash",
     std::string(116, 'a') + "\\" + std::string(10, 'b'),
     {std::string(116, 'a') + "...", std::string(116, 'a') + "...", std::string(116, 'a') + "..."}},
    {"an escape that fits ends the text whole",
     std::string(114, 'a') + "\x1B",
     {std::string(114, 'a') + "\\u001b", std::string(114, 'a') + "\\u001b",
      std::string(114, 'a') + "\\u001b"}},
};

struct LocaleParam {
  const char* name;
  Charset charset;
};

void PrintTo(const LocaleParam& p, std::ostream* os) {
  *os << p.name;
}

class TypedTextTest : public testing::TestWithParam<LocaleParam> {};

TEST_P(TypedTextTest, TypedTextReadsInTheLocalesCharactersWithControlsEscaped) {
  const LocaleParam& p = GetParam();
  std::string locale = p.name;
  testing_support::TempDir built;
  if (p.charset == kLatin1) {
    // Built where the test can: the machine may have no such locale.
    const std::string command = "localedef -i it_IT -f ISO-8859-1 '" +
                                (built.path() / "it_IT.ISO-8859-1").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      GTEST_SKIP() << "localedef -i it_IT -f ISO-8859-1 failed (the locales package is needed)";
    SetLocalePath(built.path().string());
  }
  ScopedLocale scope(locale);
  if (p.charset == kLatin1) SetLocalePath("");
  if (!scope) GTEST_SKIP() << "the locale " << locale << " cannot be loaded";
  for (const TypedCase& c : kTypedCases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(platform::TypedTextForMessage(c.typed), c.shown[kMessagesInUtf8 ? kUtf8 : p.charset]);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, TypedTextTest,
                         testing::Values(LocaleParam{"C.UTF-8", kUtf8},
                                         LocaleParam{"it_IT.ISO-8859-1", kLatin1},
                                         LocaleParam{"C", kAscii}),
                         [](const testing::TestParamInfo<LocaleParam>& info) {
                           return std::string(info.param.charset == kUtf8     ? "Utf8"
                                              : info.param.charset == kLatin1 ? "Iso8859_1"
                                                                              : "C");
                         });

TEST(TypedTextTest, BadOpenTextsQuoteTheTextSafely) {
  ScopedLocale scope("C");
  try {
    ParseOpenText("com\x1B]0;x\a:4800,n,8,1,\x85");
    ADD_FAILURE() << "accepted";
  } catch (const platform::DeviceError& e) {
    const std::string aGrave = kMessagesInUtf8 ? "\xC3\xA0" : "\\u00e0";
    EXPECT_EQ(std::string(e.what()), "bad open text \"com\\u001b]0;x\\u0007:4800,n,8,1," + aGrave +
                                         "\": cannot use \"" + aGrave + "\"");
  }
}

// A long paste at the prompt is quoted cut, the open text and the setting
// alike.
TEST(TypedTextTest, BadOpenTextsQuoteALongTextCut) {
  ScopedLocale scope("C");
  try {
    ParseOpenText("com" + std::string(100000, 'x') + ":4800,n,8,1," + std::string(200, 'y'));
    ADD_FAILURE() << "accepted";
  } catch (const platform::DeviceError& e) {
    EXPECT_EQ(std::string(e.what()), "bad open text \"com" + std::string(114, 'x') +
                                         "...\": cannot use \"" + std::string(117, 'y') + "...\"");
  }
}

}  // namespace
