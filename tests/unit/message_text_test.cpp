// What the user typed, as messages show it, in the locale's characters.
#include "platform/message_text.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/device_error.h"
#include "platform/open_request.h"
#include "support/test_support.h"

namespace {

using platform::ParseOpenText;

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
