// How port answers name devices on POSIX, and the answers offered back.
#include "platform/posix/port_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

namespace {

using platform::DevicePathFor;

struct PathCase {
  const char* legend;
  std::string portText;
  // Empty when the answer names no device.
  std::optional<std::string> path;
};

// A plain number counts from one while the devices count from zero, so "10" is /dev/ttyS9 and "0"
// names nothing; "com" before it, in any case, changes nothing. Letters followed by digits get
// /dev/tty in front, or only /dev/ if they already begin with tty, and the letters after it keep
// their case. The NUL row passes its length, 8 + 1 + 2 = 11, because a plain literal would end at
// /dev/tty and test another path.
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

// googletest allows only letters, digits and underscores in these names and requires them to be
// unique. "two digits" becomes "twodigits", so two legends that differ only in blanks or
// punctuation would clash, and one without letters or digits would give an invalid empty name.
std::string CaseName(const testing::TestParamInfo<PathCase>& info) {
  std::string name;
  // The cast below matters because isalnum is undefined for negative values, which a plain char
  // may hold.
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
    // Stops this test before an empty result is dereferenced below.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->path, std::string("/dev/") + c.name);
  }
}

// Only a name may stand for a device whose name differs in case; a typed path
// is taken as it is.
TEST(AnswerForTest, OnlyNamesMayDifferInCase) {
  // One of each form of name: letters and digits, a bare number, com with a number, and a device's
  // own name.
  for (const char* name : {"usb0", "1", "com2", "ttyacm0"}) {
    SCOPED_TRACE(name);
    const auto candidates = platform::CandidatesFor(name);
    ASSERT_TRUE(candidates.has_value());
    EXPECT_TRUE(candidates->anyCase);
  }
  // The blanks are still trimmed from a path, but its lower-case usb must stay and anyCase must be
  // false.
  const auto path = platform::CandidatesFor(" /dev/ttyusb0 ");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, "/dev/ttyusb0");
  EXPECT_FALSE(path->anyCase);
}

}  // namespace
