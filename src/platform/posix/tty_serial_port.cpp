#include "platform/posix/tty_serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/device_error.h"
#include "platform/message_text.h"
#include "platform/posix/device_lookup.h"
#include "platform/posix/port_names.h"
#include "platform/posix/port_users.h"
#include "platform/posix/serial_settings.h"
#include "platform/posix/system_calls.h"

namespace platform {
namespace {

using sys::RetryOnEintr;

// `shown` below is always the device's path as messages show it
// (TypedTextForMessage): a typed path may hold any byte.
[[noreturn]] void ThrowInUse(const std::string& shown) {
  throw DeviceError("cannot open serial port " + shown + ": it is in use by another program",
                    EBUSY);
}

[[noreturn]] void ThrowNotSerial(const std::string& shown) {
  throw DeviceError("cannot open serial port " + shown + ": it is not a serial device", ENOTTY);
}

// Opens the device read-write without making it the controlling terminal
// and without waiting for carrier.
// `shown` is the path as messages show it.
UniqueFd OpenDevice(const std::string& path, const std::string& shown, const std::string& root) {
  UniqueFd fd(RetryOnEintr(
      [&] { return sys::Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  if (fd) return fd;
  const int err = errno;
  const std::string failure = "cannot open serial port " + shown + ": " + std::strerror(err);
  switch (err) {
    case EBUSY:
      ThrowInUse(shown);
    case EACCES:
    case EPERM: {
      const std::optional<DeviceAccess> access = AccessOf(path);
      throw DeviceError(failure + (access ? "; " + PermissionAdvice(*access) : ""), err);
    }
    // No such device, or a device node with no port behind it (a ttyS
    // without a UART answers EIO).
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
      throw DeviceError(failure + "\n" + WhatIsPresent(root), err);
    case EISDIR:
      ThrowNotSerial(shown);
    default:
      ThrowSystemError("cannot open serial port " + shown, err);
  }
}

// Whether a and b are the same terminal device.
bool SameTerminal(const struct stat& a, const struct stat& b) {
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// Refuses the program's own terminal (that of standard input, output or
// error), whatever path leads to it: /dev/tty, its /dev/pts/N, a link. As the
// serial port it would take the keyboard away, and Escape would never reach
// the program again. Refuses anything that is not a character device too.
void RefuseOwnTerminal(int fd, const std::string& shown) {
  struct stat port {};
  if (::fstat(fd, &port) != 0) ThrowSystemError("cannot look at serial port " + shown, errno);
  if (!S_ISCHR(port.st_mode)) ThrowNotSerial(shown);
  bool own = major(port.st_rdev) == 5 && minor(port.st_rdev) == 0;  // /dev/tty
  for (int stdFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    own = own || (::isatty(stdFd) == 1 && ::fstat(stdFd, &st) == 0 && SameTerminal(st, port));
  }
  if (own)
    throw DeviceError("cannot use " + shown +
                      " as the serial port: it is this program's own terminal");
}

// The device's settings; a device that has none is no terminal.
termios ReadSettings(int fd, const std::string& shown) {
  termios tio{};
  if (RetryOnEintr([&] { return ::tcgetattr(fd, &tio); }) != 0) {
    if (errno == ENOTTY || errno == EINVAL) ThrowNotSerial(shown);
    ThrowSystemError("cannot read the settings of serial port " + shown, errno);
  }
  return tio;
}

// The lock comes before TIOCEXCL: TIOCEXCL is a flag of the device, not of
// this descriptor, so a program that fails here must leave it alone on its
// way out, or it would clear the flag of the program that holds the port.
void Lock(int fd, const std::string& shown) {
  if (RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return;
  if (errno == EWOULDBLOCK) ThrowInUse(shown);
  ThrowSystemError("cannot lock serial port " + shown, errno);
}

// No further open of the device succeeds (except for root) while it is set.
void TakeExclusively(int fd, const std::string& shown) {
  if (RetryOnEintr([&] { return ::ioctl(fd, TIOCEXCL); }) != 0)
    ThrowSystemError("cannot take serial port " + shown + " for this program alone", errno);
}

void Configure(int fd, const std::string& shown, const termios& tio) {
  if (RetryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &tio); }) != 0)
    ThrowSystemError("cannot configure serial port " + shown, errno);
}

void DropRts(int fd, const std::string& shown) {
  int bits = TIOCM_RTS;
  // Pseudo-terminals have no modem lines; that is no reason to fail.
  if (RetryOnEintr([&] { return ::ioctl(fd, TIOCMBIC, &bits); }) != 0 && errno != ENOTTY &&
      errno != EINVAL)
    ThrowSystemError("cannot drop RTS on serial port " + shown, errno);
}

// Drops what the line received before the program was there.
void FlushStaleInput(int fd, const std::string& shown) {
  if (RetryOnEintr([&] { return ::tcflush(fd, TCIFLUSH); }) != 0)
    ThrowSystemError("cannot flush serial port " + shown, errno);
}

}  // namespace

TtySerialPort::~TtySerialPort() {
  ClosePort();
}

void TtySerialPort::OpenParsed(const OpenRequest& text) {
  // The answer says which devices it may stand for, the tree picks one, and
  // the port opens it.
  const std::optional<PortCandidates> candidates = CandidatesFor(text.portText);
  if (!candidates)
    throw DeviceError("cannot open serial port com" + TypedTextForMessage(text.portText) + ": \"" +
                      TypedTextForMessage(text.portText) + "\" names no port; " +
                      std::string(kPortAnswersHelp));
  const std::string path = PickDevice(*candidates, root_);
  // The path in messages: it may hold what the user typed.
  const std::string shown = TypedTextForMessage(path);

  // Closed again if a step before the lock fails.
  UniqueFd device = OpenDevice(path, shown, root_);
  RefuseOwnTerminal(device.Get(), shown);
  const termios saved = ReadSettings(device.Get(), shown);
  const std::optional<termios> wanted = SerialSettingsFor(text, saved);
  if (!wanted) {
    if (SpeedFor(text.baud) == B0)
      throw DeviceError("cannot set serial port " + shown + " to " + std::to_string(text.baud) +
                        " baud: the speed is not supported");
    throw DeviceError("cannot set serial port " + shown + " to parity " + text.parity +
                      ": not supported here");
  }
  Lock(device.Get(), shown);

  // From here on the port is ours: a failure puts back what was changed and
  // closes it.
  fd_ = std::move(device);
  path_ = path;
  shown_ = shown;
  saved_ = saved;
  haveSaved_ = true;
  try {
    TakeExclusively(fd_.Get(), shown_);
    Configure(fd_.Get(), shown_, *wanted);
    if (text.dropRts) DropRts(fd_.Get(), shown_);
    FlushStaleInput(fd_.Get(), shown_);
  } catch (...) {
    ClosePort();
    throw;
  }
  pos_ = end_ = 0;
  left_.reset();
  NoteOtherUsers();
}

void TtySerialPort::NoteOtherUsers() {
  otherUsers_.clear();
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0 || IsPseudoTerminal(st.st_rdev)) return;
  const std::string proc = root_.empty() || root_ == "/" ? "/proc" : root_ + "/proc";
  for (const PortUser& user : OtherUsersOf(st.st_rdev, proc, ::getpid()))
    otherUsers_.push_back(UserText(user));
}

void TtySerialPort::KeepToWhatWaits() {
  int queued = 0;
  // A device that cannot say gives nothing more.
  if (!fd_ || ::ioctl(fd_.Get(), FIONREAD, &queued) != 0 || queued < 0) queued = 0;
  left_ = std::min(static_cast<std::size_t>(queued), kMostKeptBytes);
}

bool TtySerialPort::InputPending() {
  if (pos_ < end_) return true;
  if (!fd_) return false;
  if (InRun() && refilledThisRun_) return false;
  if (left_ && *left_ == 0) return false;
  const std::size_t wanted = left_ ? std::min(*left_, buf_.size()) : buf_.size();
  const ssize_t n = RetryOnEintr([&] { return sys::Read(fd_.Get(), buf_.data(), wanted); });
  if (n > 0) {
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    refilledThisRun_ = true;
    lastRead_ = end_;
    if (left_) *left_ -= end_;
    return true;
  }
  if (n == 0 || errno == EIO) throw PortLost("serial port " + shown_ + " hung up");
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    lastRead_ = 0;
    return false;
  }
  ThrowSystemError("cannot read serial port " + shown_, errno);
}

char TtySerialPort::ReadChar() {
  if (pos_ >= end_ && !InputPending()) return '\0';
  return buf_[pos_++];
}

void TtySerialPort::SetSpeed(long baud) {
  if (!fd_) throw DeviceError("cannot set the speed: no serial port is open");
  const int fd = fd_.Get();
  const std::string failure =
      "cannot set serial port " + shown_ + " to " + std::to_string(baud) + " baud";
  const speed_t speed = SpeedFor(baud);
  if (speed == B0) throw DeviceError(failure + ": the speed is not supported");
  termios tio{};
  if (RetryOnEintr([&] { return ::tcgetattr(fd, &tio); }) != 0) ThrowSystemError(failure, errno);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (RetryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &tio); }) != 0)
    ThrowSystemError(failure, errno);
  // What the line brought at the old speed is not the receiver's at this one.
  FlushStaleInput(fd, shown_);
  pos_ = end_ = 0;
}

void TtySerialPort::ClosePort() {
  if (!fd_) return;
  const int fd = fd_.Get();
  // The device may be gone (unplugged): restoring is best effort.
  if (haveSaved_) RetryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &saved_); });
  RetryOnEintr([&] { return ::ioctl(fd, TIOCNXCL); });
  RetryOnEintr([&] { return ::flock(fd, LOCK_UN); });
  (void)fd_.Close();
  haveSaved_ = false;
  pos_ = end_ = 0;
  openNumber_ = 0;
  otherUsers_.clear();
}

}  // namespace platform
