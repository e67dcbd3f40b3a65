/*
 * Opens each named input once to learn whether it can be read and what it is, then closes it
 * before the next, so the check holds one descriptor at a time. Describe records the device and
 * inode that IsAnInput compares on POSIX systems, so CheckInputs has to fill the list before an
 * output path is tested against it.
 */
#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <cerrno>
#include <cstring>

#include "text_escape.h"
#include "windows_compat.h"

namespace fileout2gpx {

namespace {

// Fills what fstat tells about an open input; false with `error` set for a folder.
bool Describe(int fd, InputFile& input, std::string& error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = "cannot read " + input.name + ": " + ErrnoText(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "cannot read " + input.name + ": " + ErrnoText(EISDIR);
    return false;
  }
  input.regular = S_ISREG(info.st_mode);
  // Only a regular file's st_size counts its bytes; for a pipe the size stays 0, which `regular`
  // tells apart from an empty file.
  input.size = input.regular ? static_cast<std::uint64_t>(info.st_size) : 0;
  input.device = info.st_dev;
  input.inode = info.st_ino;
  return true;
}

}  // namespace

std::string ErrnoText(int error) {
  return std::strerror(error);
}

bool CheckInputs(const std::vector<std::string>& names, std::vector<InputFile>& inputs,
                 std::string& error) {
  for (const std::string& path : names) {
    InputFile input;
    if (path == "-") {
      input.standardInput = true;
      input.name = "standard input";
      if (!Describe(STDIN_FILENO, input, error)) return false;
    } else {
      input.path = path;
      input.name = EscapeForMessage(path);
      const platform::UniqueFd fd = OpenInput(input, error);
      if (!fd || !Describe(fd.Get(), input, error)) return false;
    }
    // Inputs accepted before a failing name stay in the list.
    inputs.push_back(std::move(input));
  }
  return true;
}

platform::UniqueFd OpenInput(const InputFile& input, std::string& error) {
  platform::UniqueFd fd(::open(input.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = "cannot open " + input.name + ": " + ErrnoText(errno);
    return fd;
  }
#ifndef _WIN32
  // CheckInputs opens before Describe has set `regular`, so its own open skips this advice.
  if (input.regular) ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

bool IsAnInput(const std::string& path, const std::vector<InputFile>& inputs) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return false;
#ifdef _WIN32
  // Windows' stat() has no inode numbers: the system says whether two paths
  // are one file.
  for (const InputFile& input : inputs) {
    std::error_code ec;
    if (input.regular && !input.standardInput && std::filesystem::equivalent(path, input.path, ec))
      return true;
  }
#else
  // An inode number is unique only within its device, so both must match; "./a" and a hard link to
  // "a" then count as "a", as does redirected standard input.
  for (const InputFile& input : inputs)
    if (input.regular && input.device == existing.st_dev && input.inode == existing.st_ino)
      return true;
#endif
  return false;
}

}  // namespace fileout2gpx
