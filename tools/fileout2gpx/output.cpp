#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "windows_compat.h"

namespace fileout2gpx {

namespace {

// The temporary file's name for RemoveTemporaryFileInSignalHandler: copied
// here before temporaryNamed is set, and the flag cleared before the file is
// renamed or removed, so that a handler never reads a name being written.
char temporaryName[4096];
volatile std::sig_atomic_t temporaryNamed = 0;

void NameTemporaryFile(const std::string& name) {
  temporaryNamed = 0;
  if (name.size() >= sizeof temporaryName) return;
  std::memcpy(temporaryName, name.c_str(), name.size() + 1);
  temporaryNamed = 1;
}

void ForgetTemporaryFile() {
  temporaryNamed = 0;
}

// Holds every signal back for the life of the object: from the file's
// creation to its name being known to the handlers, and from forgetting the
// name to the file's rename or removal, a signal would leave the file behind.
// (A fault in such a step, with its signal blocked, ends the program at once.)
class SignalsHeldBack {
 public:
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
#ifdef _WIN32
  SignalsHeldBack() {}
#else
  SignalsHeldBack() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeldBack() {
    ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t saved_{};
#endif
};

}  // namespace

void RemoveTemporaryFileInSignalHandler() {
  if (temporaryNamed == 0) return;
  temporaryNamed = 0;
  ::unlink(temporaryName);
}

void FdSink::Write(std::string_view bytes) {
  if (error_ != 0) return;
  if (bytes.size() > buffer_.size() - used_) {
    WriteAll(buffer_.data(), used_);
    used_ = 0;
    if (bytes.size() >= buffer_.size()) {
      WriteAll(bytes.data(), bytes.size());
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool FdSink::Flush() {
  WriteAll(buffer_.data(), used_);
  used_ = 0;
  return error_ == 0;
}

void FdSink::WriteAll(const char* data, std::size_t size) {
  while (size > 0 && error_ == 0) {
    if (stop_ != nullptr && *stop_ != 0) {
      error_ = EINTR;
      return;
    }
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

OutputFile::~OutputFile() {
  Discard();
}

#ifdef _WIN32
// Windows: the C runtime's descriptors, and the system's calls where it has
// no equivalent (see output.h).
namespace {

// Bytes of the output's name kept in the temporary file's, which adds 8.
constexpr std::size_t kMaxBaseBytes = 200;

// The folder part of a name, with its last "\\", "/" or drive's ":"; empty
// for a bare name.
std::string Folder(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\:");
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Whether `path` names a device (NUL, CON, COM1, a pipe): the system gives
// those a full path in its device space, "\\.\NAME".
bool IsDevice(const std::string& path) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0;
}

// The errno for what a system call failed with, as the C runtime maps it.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace

bool OutputFile::Open(const std::string& path, int& error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (IsDevice(path) || (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    // Written directly (a folder fails here, as it should).
    fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_BINARY, 0666));
    if (!fd_) error = errno;
    return static_cast<bool>(fd_);
  }
  // A file marked read-only cannot be replaced: said now, as opening it for
  // writing would, not after the whole conversion.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = EACCES;
    return false;
  }
  std::string base = path.substr(Folder(path).size());
  if (base.size() > kMaxBaseBytes) base.resize(kMaxBaseBytes);
  std::string temporary = Folder(path) + "." + base + ".XXXXXX";
  fd_.Reset(::mkstemp(temporary.data()));
  if (!fd_) {
    error = errno;
    return false;
  }
  NameTemporaryFile(temporary);
  ::_setmode(fd_.Get(), _O_BINARY);
  temporary_ = std::move(temporary);
  target_ = path;
  return true;
}

bool OutputFile::Commit(int& error) {
  bool done = true;
  // _commit is the C runtime's fsync.
  if (!temporary_.empty() && ::_commit(fd_.Get()) != 0) {
    error = errno;
    done = false;
  }
  if (fd_.Close() != 0 && done) {
    error = errno;
    done = false;
  }
  // rename() refuses a target that exists; MoveFileEx replaces it, and with
  // MOVEFILE_WRITE_THROUGH returns once the move is on disk.
  if (done) ForgetTemporaryFile();
  if (done && !temporary_.empty() &&
      !MoveFileExA(temporary_.c_str(), target_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ErrnoOf(GetLastError());
    done = false;
  }
  if (!done) {
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

#else
namespace {

// Symbolic links followed at most, as the kernel does.
constexpr int kMaxLinks = 40;
// Bytes of the output's name kept in the temporary file's, which adds 8 to
// them: the whole must stay within a name's 255 bytes.
constexpr std::size_t kMaxBaseBytes = 200;

// The folder part of a name, with its last "/"; empty for a bare name.
std::string Folder(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The descriptor N that a name /proc/self/fd/N (or /dev/fd/N, a link to the
// same folder) stands for, or -1 for any other name.
int DescriptorNamed(const std::string& name) {
  const std::string folder = Folder(name);
  const std::string number = name.substr(folder.size());
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  char resolved[PATH_MAX], descriptors[PATH_MAX];
  if (::realpath(folder.empty() ? "." : folder.c_str(), resolved) == nullptr ||
      ::realpath("/proc/self/fd", descriptors) == nullptr ||
      std::strcmp(resolved, descriptors) != 0)
    return -1;
  return std::atoi(number.c_str());
}

// Follows the symbolic links that `path` is, to the name they end at, which
// may not exist yet. `throughProc` tells that one of the names lies in /proc,
// and `descriptor` which of ours it stands for when it is one of the links of
// /proc/self/fd (the target of /dev/stdout and /dev/fd/N), or -1. False with
// the errno in `error` when a link cannot be read or they loop.
bool FinalName(const std::string& path, std::string& name, bool& throughProc, int& descriptor,
               int& error) {
  struct stat proc {};
  const bool procKnown = ::stat("/proc", &proc) == 0;
  name = path;
  for (int links = 0;; ++links) {
    struct stat info {};
    // A name that does not exist is created; other errors are the open's to tell.
    if (::lstat(name.c_str(), &info) != 0) return true;
    if (procKnown && info.st_dev == proc.st_dev) {
      throughProc = true;
      if (descriptor < 0) descriptor = DescriptorNamed(name);
    }
    if (!S_ISLNK(info.st_mode)) return true;
    if (links == kMaxLinks) {
      error = ELOOP;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    const std::string next(target, static_cast<std::size_t>(length));
    name = next.starts_with('/') ? next : Folder(name) + next;
  }
}

// Puts the folder's new entry on disk as well; a folder that cannot be synced
// (some file systems refuse) leaves the track written all the same.
void SyncFolder(const std::string& name) {
  const std::string folder = Folder(name);
  const platform::UniqueFd fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

}  // namespace

bool OutputFile::Open(const std::string& path, int& error) {
  std::string name;
  bool throughProc = false;
  int descriptor = -1;
  if (!FinalName(path, name, throughProc, descriptor, error)) return false;
  struct stat existing {};
  const bool exists = ::stat(name.c_str(), &existing) == 0;
  if (throughProc || (exists && !S_ISREG(existing.st_mode))) {
    // A descriptor of ours, such as standard output, is written through
    // itself, as a shell's redirection to /dev/stdout does: a file it
    // appends to is appended to, not emptied.
    fd_.Reset(descriptor >= 0
                  ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)
                  : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd_) error = errno;
    return static_cast<bool>(fd_);
  }
  std::string base = name.substr(Folder(name).size());
  if (base.size() > kMaxBaseBytes) base.resize(kMaxBaseBytes);
  std::string temporary = Folder(name) + "." + base + ".XXXXXX";
  {
    const SignalsHeldBack held;
    fd_.Reset(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd_) {
      error = errno;
      return false;
    }
    NameTemporaryFile(temporary);
  }
  temporary_ = std::move(temporary);
  target_ = std::move(name);
  // mkostemp makes the file for its owner alone.
  if (exists) {
    // Only root may give a file away; anyone else's new file stays their own.
    [[maybe_unused]] const int owned = ::fchown(fd_.Get(), existing.st_uid, existing.st_gid);
    ::fchmod(fd_.Get(), existing.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_.Get(), 0666 & ~mask);
  }
  return true;
}

bool OutputFile::Commit(int& error) {
  bool done = true;
  if (!temporary_.empty() && ::fsync(fd_.Get()) != 0) {
    error = errno;
    done = false;
  }
  // Linux closes the descriptor even when close() is interrupted.
  if (fd_.Close() != 0 && errno != EINTR && done) {
    error = errno;
    done = false;
  }
  if (done && !temporary_.empty()) {
    const SignalsHeldBack held;
    ForgetTemporaryFile();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      error = errno;
      done = false;
      NameTemporaryFile(temporary_);
    }
  }
  if (!done) {
    Discard();
    return false;
  }
  if (!temporary_.empty()) {
    temporary_.clear();
    SyncFolder(target_);
  }
  return true;
}

#endif

void OutputFile::Discard() {
  fd_.Reset();
  if (!temporary_.empty()) {
    const SignalsHeldBack held;
    ForgetTemporaryFile();
    ::unlink(temporary_.c_str());
  }
  temporary_.clear();
}

}  // namespace fileout2gpx
