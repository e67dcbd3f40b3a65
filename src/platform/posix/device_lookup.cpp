/*
 * Turns what a port answer may stand for into the path to open, and words the message for a port
 * that did not open. For a missing device, the names under /dev and /dev/serial/by-id are gathered
 * into a sorted list, which is then rendered as text. For a refused one, the owner, group and mode
 * are read first and the advice is chosen from them. Nothing is kept between calls, so each answer
 * reflects the file system at that moment. Errors while reading it are not thrown but shorten the
 * list or give an empty result.
 */
#include "platform/posix/device_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <tuple>

#include "platform/posix/port_names.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// path ("/dev/...") inside the tree at root.
std::string UnderRoot(const std::string& root, const std::string& path) {
  // Prefixing "/" would double the slash, as in "//dev/ttyS0".
  if (root.empty() || root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// Lengths must match too, since std::equal is given both ends. The casts matter because tolower is
// undefined for negative char values.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// False for the empty string, so a bare "ttyS" with no number is not taken for a device.
bool AllDigits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit((unsigned char)c); });
}

// The names of the entries of a folder; none when it cannot be read.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code forms, a missing folder gives no names, and a failure midway ends the loop
  // with the names read so far. The order is unspecified, so callers that show the names sort
  // them.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

// The kinds of serial device by the start of their names, in the order listed.
constexpr std::string_view kKinds[] = {"ttyACM", "ttyAMA", "ttyS", "ttyUSB"};

// Whether the kernel has found a UART behind /dev/<name> (see the header).
bool HasUart(const std::string& root, const std::string& name) {
  std::ifstream in(UnderRoot(root, "/sys/class/tty/" + name + "/type"));
  long type = 0;
  // A missing or unreadable file fails the extraction and counts as no UART, just as a type of 0
  // does.
  return static_cast<bool>(in >> type) && type != 0;
}

}  // namespace

std::string PickDevice(const PortCandidates& candidates, const std::string& root) {
  if (!candidates.anyCase) return candidates.path;
  const std::string full = UnderRoot(root, candidates.path);
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as the named device.
  if (::lstat(full.c_str(), &st) == 0) return full;
  const fs::path wanted(candidates.path);
  const std::string folder = UnderRoot(root, wanted.parent_path().string());
  const std::string name = wanted.filename().string();
  std::optional<std::string> match;
  int matches = 0;
  for (const std::string& entry : EntriesOf(folder)) {
    if (!EqualNoCase(entry, name)) continue;
    ++matches;
    match = (fs::path(folder) / entry).string();
  }
  // Two entries that differ only in case, such as ttyUSB0 and ttyusb0 for a wanted ttyUsb0, are
  // ambiguous: neither is picked.
  return matches == 1 ? *match : full;
}

std::string WhatIsPresent(const std::string& root) {
  return PresentDevicesText(SerialDevicesPresent(root));
}

std::vector<SerialDevice> SerialDevicesPresent(const std::string& root) {
  // (kind, number, name) for sorting.
  std::vector<std::tuple<std::size_t, unsigned long, std::string>> ttys;
  for (const std::string& name : EntriesOf(UnderRoot(root, "/dev"))) {
    for (std::size_t kind = 0; kind < std::size(kKinds); ++kind) {
      const std::string_view prefix = kKinds[kind];
      // The min keeps substr from throwing when the name is shorter than the prefix.
      const std::string_view number =
          std::string_view(name).substr(std::min(prefix.size(), name.size()));
      if (name.compare(0, prefix.size(), prefix) != 0 || !AllDigits(number)) continue;
      unsigned long n = 0;
      // A number too large for n leaves it 0, which affects only the sorting; the name is kept
      // whole.
      std::from_chars(number.data(), number.data() + number.size(), n);
      if (prefix == "ttyS" && !HasUart(root, name)) continue;
      ttys.emplace_back(kind, n, name);
    }
  }
  // Sorting by the numeric value puts ttyUSB2 before ttyUSB10, which sorting by name would
  // reverse.
  std::sort(ttys.begin(), ttys.end());
  std::vector<SerialDevice> devices;
  for (const auto& [kind, n, name] : ttys) devices.push_back({"/dev/" + name, AnswerFor(name), {}});

  const std::string byId = UnderRoot(root, "/dev/serial/by-id");
  std::vector<std::string> links = EntriesOf(byId);
  std::sort(links.begin(), links.end());
  for (const std::string& link : links) {
    const std::string shown = "/dev/serial/by-id/" + link;
    std::error_code ec;
    // Reads one level of the link without needing its target to exist. On failure the link is
    // still listed, with an empty target.
    const fs::path target = fs::read_symlink(fs::path(byId) / link, ec);
    std::string leadsTo;
    if (!ec) {
      // Links are relative ("../../ttyACM0"): as seen from the root.
      leadsTo = target.is_absolute()
                    ? target.string()
                    : (fs::path("/dev/serial/by-id") / target).lexically_normal().string();
    }
    devices.push_back({shown, shown, leadsTo});
  }
  return devices;
}

std::string PresentDevicesText(const std::vector<SerialDevice>& devices) {
  if (devices.empty())
    return "no serial device is present.\n"
           "A USB receiver shows up as /dev/ttyUSB0 or /dev/ttyACM0 once plugged in: "
           "answer USB0 or ACM0.";
  std::string text = "serial devices present:";
  std::string links;
  bool firstTty = true;
  for (const SerialDevice& d : devices) {
    // A link whose target could not be read is still recognised here, because its answer is its
    // own path. Links collect separately so that they follow the one-line list of the others.
    if (!d.target.empty() || d.answer == d.path) {
      links += "\n  " + d.path + (d.target.empty() ? "" : " -> " + d.target);
      continue;
    }
    text += (firstTty ? " " : ", ") + d.path + " (answer " + d.answer + ")";
    firstTty = false;
  }
  return text + links;
}

std::string ModeText(mode_t mode) {
  char type = '?';
  if (S_ISCHR(mode)) type = 'c';
  if (S_ISBLK(mode)) type = 'b';
  if (S_ISDIR(mode)) type = 'd';
  if (S_ISREG(mode)) type = '-';
  if (S_ISLNK(mode)) type = 'l';
  if (S_ISFIFO(mode)) type = 'p';
  if (S_ISSOCK(mode)) type = 's';
  std::string text(1, type);
  const char* const letters = "rwx";
  // Bit 8 is the owner's read bit and bit 0 the others' execute bit, so (8 - bit) % 3 cycles
  // through r, w, x: 0660 gives "rw-rw----".
  for (int bit = 8; bit >= 0; --bit) text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
  return text;
}

std::string PermissionAdvice(const DeviceAccess& access) {
  const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
  // AccessOf leaves the group's number as text when it has no name, and adduser needs a name.
  const bool named = !access.group.empty() && !AllDigits(access.group);
  if ((access.mode & groupReadWrite) == groupReadWrite && access.gid != 0 && named)
    return "members of group " + access.group + " may use it: sudo adduser $USER " + access.group +
           ", then log in again";
  return "it belongs to user " + access.user + " and group " + access.group + ", mode " +
         ModeText(access.mode) +
         "; such a device is usually made accessible with a udev rule (for example "
         "GROUP=\"dialout\", MODE=\"0660\"), or ask the administrator";
}

std::optional<DeviceAccess> AccessOf(const std::string& path) {
  struct stat st {};
  // stat follows links, so a by-id link reports the access of the device it leads to.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  DeviceAccess access{st.st_uid, st.st_gid, st.st_mode, std::to_string(st.st_uid),
                      std::to_string(st.st_gid)};
  // The number set above stays when the lookup finds no name. The name is copied at once, since a
  // later lookup may overwrite the returned record.
  if (const passwd* p = ::getpwuid(st.st_uid); p != nullptr && p->pw_name != nullptr)
    access.user = p->pw_name;
  if (const group* g = ::getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr)
    access.group = g->gr_name;
  return access;
}

}  // namespace platform
