/*
 * Walks the numbered folders of a /proc tree, compares each process's descriptors with one device
 * number, and reads a process's name only after a match. Nothing is kept between calls. File
 * system errors are not reported, so an empty list does not prove that the port is free.
 */
#include "platform/posix/port_users.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The number a /proc entry is named by; 0 for the other entries.
long PidOf(const std::string& name) {
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The digits must fill the whole name: "812" gives 812, while "812x" stops early and gives 0.
  return ec == std::errc{} && end == name.data() + name.size() && pid > 0 ? pid : 0;
}

bool HoldsDevice(const fs::path& fdFolder, dev_t device) {
  std::error_code ec;
  // A folder that cannot be opened, or a failed step, ends the loop and counts as no match.
  for (fs::directory_iterator it(fdFolder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // stat follows the link to what the descriptor leads to.
    if (::stat(it->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
      return true;
  }
  return false;
}

std::string NameOf(const fs::path& processFolder) {
  std::ifstream in(processFolder / "comm");
  std::string name;
  std::getline(in, name);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  // The name is empty when comm cannot be read, for instance because the process has just ended.
  return name.empty() ? "?" : name;
}

}  // namespace

std::vector<PortUser> OtherUsersOf(dev_t device, const std::string& procRoot, long self) {
  std::vector<PortUser> users;
  std::error_code ec;
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const long pid = PidOf(it->path().filename().string());
    if (pid == 0 || pid == self) continue;
    if (HoldsDevice(it->path() / "fd", device)) users.push_back({pid, NameOf(it->path())});
  }
  // Directory iteration has no specified order, so sorting makes the result repeatable.
  std::sort(users.begin(), users.end(),
            [](const PortUser& a, const PortUser& b) { return a.pid < b.pid; });
  return users;
}

bool IsPseudoTerminal(dev_t device) {
  // UNIX 98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143;
  // the old BSD ones (/dev/ttyp0) major 3.
  const unsigned int m = major(device);
  return (m >= 136 && m <= 143) || m == 3;
}

std::string UserText(const PortUser& user) {
  return user.name + " (PID " + std::to_string(user.pid) + ")";
}

}  // namespace platform
