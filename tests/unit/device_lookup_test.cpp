// Finding devices on a folder of stand-ins for /dev and /sys, what the
// failure message lists, and the advice when a device may not be opened.
#include "platform/posix/device_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::DeviceAccess;
using platform::SerialDevice;
using testing_support::TempDir;

// A tree with root/dev/<name> for each device, and root/sys/class/tty/<name>/type
// holding the UART type for the serial ports that have one.
class FakeTree {
 public:
  FakeTree& Device(const std::string& name) {
    Touch(Root() + "/dev/" + name);
    return *this;
  }
  // Writes the type with a line end, as sysfs does, so the reader has to cope with it. The device
  // file itself is not made here; a test calls Device() for that.
  FakeTree& Uart(const std::string& name, const std::string& type) {
    fs::create_directories(Root() + "/sys/class/tty/" + name);
    testing_support::WriteFile(Root() + "/sys/class/tty/" + name + "/type", type + "\n");
    return *this;
  }
  // The target is stored as given and is resolved from the link's own folder: from
  // dev/serial/by-id, "../../ttyACM0" leads to dev/ttyACM0 inside the tree.
  FakeTree& ById(const std::string& name, const std::string& target) {
    fs::create_directories(Root() + "/dev/serial/by-id");
    fs::create_symlink(target, Root() + "/dev/serial/by-id/" + name);
    return *this;
  }
  std::string Root() const { return dir_.path().string(); }

 private:
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    testing_support::WriteFile(path, "");
  }
  TempDir dir_;
};

// The device an answer leads to in the tree: what it may stand for, then
// what the tree picks; nothing when it names no port.
std::optional<std::string> FindDevice(const std::string& answer, const std::string& root) {
  // This step sees the answer alone and not the tree, so an answer that names no port is turned
  // down before any device is looked for.
  const std::optional<platform::PortCandidates> candidates = platform::CandidatesFor(answer);
  if (!candidates) return std::nullopt;
  return platform::PickDevice(*candidates, root);
}

TEST(FindDeviceTest, AnswersAsPeopleTypeThemNameTheDevicesThatExist) {
  FakeTree tree;
  tree.Device("ttyUSB0").Device("ttyACM0").Device("ttyS0").Device("ttyS1").Device("ttyAMA0");
  // ttyXy0 and ttyxY0 differ in case alone, which makes "XY0" ambiguous while "Xy0" still has an
  // exact match. The temporary folder must be on a case-sensitive file system, or both names would
  // be one file.
  tree.Device("ttyGPS3").Device("ttyXy0").Device("ttyxY0");
  const std::string dev = tree.Root() + "/dev/";
  struct Case {
    const char* legend;
    std::string answer;
    std::optional<std::string> device;
  };
  // Port numbers count from 1 and ttyS names from 0, so "com4" leads to ttyS3 and "com0" to
  // nothing. A missing device still yields a path, which lets the later open report the failure.
  // Results lie under the tree's root, except for a typed path, which comes back without the root
  // in front.
  const Case cases[] = {
      {"name without tty", "USB0", dev + "ttyUSB0"},
      {"the device's own name", "ttyUSB0", dev + "ttyUSB0"},
      {"CDC ACM by its own name", "ttyACM0", dev + "ttyACM0"},
      {"first UART by its own name", "ttyS0", dev + "ttyS0"},
      {"Raspberry Pi UART by its own name", "ttyAMA0", dev + "ttyAMA0"},
      {"a number", "1", dev + "ttyS0"},
      {"com and a number", "com1", dev + "ttyS0"},
      {"COM in capitals", "COM1", dev + "ttyS0"},
      {"COM and the second port", "COM2", dev + "ttyS1"},
      {"letters in another case, one device matches", "usb0", dev + "ttyUSB0"},
      {"own name in another case", "TTYusb0", dev + "ttyUSB0"},
      {"acm in lower case", "acm0", dev + "ttyACM0"},
      {"another kind of name in another case", "gps3", dev + "ttyGPS3"},
      {"two devices match but for case: neither is taken", "XY0", dev + "ttyXY0"},
      {"an exact name among names that differ in case", "Xy0", dev + "ttyXy0"},
      {"missing device: its own path, to fail on", "USB1", dev + "ttyUSB1"},
      {"missing serial port", "com4", dev + "ttyS3"},
      {"a typed path is taken as it is", "/dev/pts/3", "/dev/pts/3"},
      {"names no port", "com0", std::nullopt},
      {"names no port either", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.legend) + ": \"" + c.answer + "\"");
    EXPECT_EQ(FindDevice(c.answer, tree.Root()), c.device);
  }
}

TEST(SerialDevicesTest, ListsUsbAcmAmaLinksAndTheUartsThatExist) {
  FakeTree tree;
  // Made out of order on purpose: the list must put ttyUSB2 before ttyUSB10, by number, where
  // plain text order would put "10" first.
  tree.Device("ttyUSB10").Device("ttyUSB2").Device("ttyACM0").Device("ttyAMA0");
  tree.Device("ttyS0").Uart("ttyS0", "4");  // a 16550A
  tree.Device("ttyS1").Uart("ttyS1", "0");  // PORT_UNKNOWN: no UART behind it
  tree.Device("ttyS2");                     // nothing known about it
  // None of these may be listed: consoles and the bare tty are no serial ports, and ttyUSB and
  // ttyUSBx lack the number after the prefix.
  tree.Device("tty0").Device("tty").Device("console").Device("ttyUSB").Device("ttyUSBx");
  tree.ById("usb-u-blox_GNSS_receiver-if00", "../../ttyACM0");
  const std::vector<SerialDevice> devices = platform::SerialDevicesPresent(tree.Root());
  std::vector<std::string> shown;
  // The target is empty for a plain device, so its expected line ends in a blank. For a link it is
  // the device the link leads to.
  for (const SerialDevice& d : devices) shown.push_back(d.path + " " + d.answer + " " + d.target);
  // Paths are given without the tree's root, as the user would type them. A serial port's answer
  // is its number counted from 1, a link's answer is its whole path, and links come after the
  // devices.
  const std::vector<std::string> expected = {
      "/dev/ttyACM0 ACM0 ",
      "/dev/ttyAMA0 AMA0 ",
      "/dev/ttyS0 1 ",
      "/dev/ttyUSB2 USB2 ",
      "/dev/ttyUSB10 USB10 ",
      "/dev/serial/by-id/usb-u-blox_GNSS_receiver-if00 "
      "/dev/serial/by-id/usb-u-blox_GNSS_receiver-if00 /dev/ttyACM0",
  };
  EXPECT_EQ(shown, expected);

  EXPECT_EQ(platform::PresentDevicesText(devices),
            "serial devices present: /dev/ttyACM0 (answer ACM0), /dev/ttyAMA0 (answer AMA0), "
            "/dev/ttyS0 (answer 1), /dev/ttyUSB2 (answer USB2), /dev/ttyUSB10 (answer USB10)\n"
            "  /dev/serial/by-id/usb-u-blox_GNSS_receiver-if00 -> /dev/ttyACM0");
}

TEST(SerialDevicesTest, NoneSaysHowAUsbReceiverShowsUp) {
  FakeTree tree;
  tree.Device("ttyS0").Uart("ttyS0", "0").Device("tty1");
  EXPECT_TRUE(platform::SerialDevicesPresent(tree.Root()).empty());
  // A root that does not exist must give an empty list rather than an exception.
  EXPECT_TRUE(platform::SerialDevicesPresent(tree.Root() + "/no-such-folder").empty());
  const std::string text = platform::PresentDevicesText({});
  EXPECT_EQ(text,
            "no serial device is present.\n"
            "A USB receiver shows up as /dev/ttyUSB0 or /dev/ttyACM0 once plugged in: answer "
            "USB0 or ACM0.");
}

TEST(PermissionAdviceTest, NamesAGroupOnlyWhenJoiningItHelps) {
  struct Case {
    const char* legend;
    DeviceAccess access;
    std::string advice;  // the whole advice, or empty to check the pieces below
    bool advisesJoining;
  };
  // Joining is advised when the group may both read and write, is not root and has a name. In the
  // unnamed case the group text is just the number 4321, which adduser could not take as a group
  // name. The other cases must give the owner, the mode and the udev rule instead.
  const Case cases[] = {
      {"dialout may read and write",
       {0, 20, S_IFCHR | 0660, "root", "dialout"},
       "members of group dialout may use it: sudo adduser $USER dialout, then log in again",
       true},
      {"root alone",
       {0, 0, S_IFCHR | 0600, "root", "root"},
       "it belongs to user root and group root, mode crw-------; such a device is usually made "
       "accessible with a udev rule (for example GROUP=\"dialout\", MODE=\"0660\"), or ask the "
       "administrator",
       false},
      {"group root may read and write: never join root",
       {0, 0, S_IFCHR | 0660, "root", "root"},
       "",
       false},
      {"the group may only read", {0, 20, S_IFCHR | 0640, "root", "dialout"}, "", false},
      {"the group has no name", {0, 4321, S_IFCHR | 0660, "root", "4321"}, "", false},
      {"owned by another user", {1000, 1000, S_IFCHR | 0600, "gps", "gps"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const std::string advice = platform::PermissionAdvice(c.access);
    if (!c.advice.empty()) {
      EXPECT_EQ(advice, c.advice);
    }
    // Checked in both directions: the command must appear when joining helps and must be absent
    // when it does not, even in cases whose full text is not compared.
    EXPECT_EQ(advice.find("adduser") != std::string::npos, c.advisesJoining) << advice;
    if (!c.advisesJoining) {
      EXPECT_NE(advice.find("user " + c.access.user + " and group " + c.access.group),
                std::string::npos)
          << advice;
      EXPECT_NE(advice.find(platform::ModeText(c.access.mode)), std::string::npos) << advice;
      EXPECT_NE(advice.find("udev rule"), std::string::npos) << advice;
    }
  }
}

TEST(PermissionAdviceTest, ModesReadAsLsShowsThem) {
  // Each octal digit becomes one rwx triple, for owner, group and others: 0604 gives "rw-", "---"
  // and "r--". The first character comes from the file type bits.
  EXPECT_EQ(platform::ModeText(S_IFCHR | 0660), "crw-rw----");
  EXPECT_EQ(platform::ModeText(S_IFCHR | 0604), "crw----r--");
  EXPECT_EQ(platform::ModeText(S_IFREG | 0755), "-rwxr-xr-x");
  EXPECT_EQ(platform::ModeText(S_IFDIR | 0700), "drwx------");
}

TEST(PermissionAdviceTest, AccessOfAFileNamesItsOwnerAndMode) {
  TempDir dir;
  const std::string path = (dir.path() / "device").string();
  testing_support::WriteFile(path, "");
  // chmod() sets the mode exactly, whereas the mode of a newly created file depends on the umask.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const auto access = platform::AccessOf(path);
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->uid, ::geteuid());
  // The mask drops the file type bits, which stat modes carry along with the permissions.
  EXPECT_EQ(access->mode & 0777, 0640u);
  EXPECT_FALSE(access->user.empty());
  EXPECT_FALSE(platform::AccessOf(path + "-missing").has_value());
}

}  // namespace
