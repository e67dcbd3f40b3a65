#include "platform/tty_serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/device_error.h"
#include "platform/port_names.h"

namespace platform {
namespace {

// The termios speed constant of a baud rate; B0 when there is none.
speed_t SpeedFor(long baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
#ifdef B460800
    case 460800:
      return B460800;
#endif
#ifdef B921600
    case 921600:
      return B921600;
#endif
    default:
      return B0;
  }
}

tcflag_t DataBitsFlag(int dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// " (the user needs to be in the group "dialout" that owns it)", or a
// general hint when the owning group has no name.
std::string PermissionHint(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (const group* g = ::getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr)
      return std::string(" (the user needs to be in the group \"") + g->gr_name +
             "\" that owns the device: sudo usermod -aG " + g->gr_name +
             " $USER, then log in again)";
  }
  return " (the user needs to be in the group that owns the device)";
}

int OpenRetrying(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

TtySerialPort::~TtySerialPort() {
  ClosePort();
}

void TtySerialPort::OpenPort(std::string_view openText) {
  ClosePort();
  const OpenText settings = ParseOpenText(openText);
  const auto path = DevicePathFor(settings.portText);
  if (!path)
    throw DeviceError("cannot open serial port com" + settings.portText + ": \"" +
                      settings.portText + "\" names no port; " + std::string(kPortAnswersHelp));

  const int fd = OpenRetrying(*path);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY)
      throw DeviceError("cannot open serial port " + *path + ": it is in use by another program");
    if (err == EACCES)
      throw DeviceError("cannot open serial port " + *path + ": " + std::strerror(err) +
                        PermissionHint(*path));
    ThrowSystemError("cannot open serial port " + *path, err);
  }
  // The lock comes first: TIOCEXCL is a flag of the device, not of this
  // descriptor, so a program that fails here must not clear it on its way out.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      throw DeviceError("cannot open serial port " + *path + ": it is in use by another program");
    ThrowSystemError("cannot lock serial port " + *path, err);
  }
  // From here on the descriptor is ours: a failure closes it again.
  fd_ = fd;
  path_ = *path;
  try {
    if (::ioctl(fd_, TIOCEXCL) != 0) {
      if (errno == ENOTTY)
        throw DeviceError("cannot open serial port " + path_ + ": it is not a terminal device");
      ThrowSystemError("cannot take serial port " + path_ + " for this program alone", errno);
    }

    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0)
      ThrowSystemError("cannot read the settings of serial port " + path_, errno);
    saved_ = tio;
    haveSaved_ = true;

    const speed_t speed = SpeedFor(settings.baud);
    if (speed == B0)
      throw DeviceError("cannot set serial port " + path_ + " to " + std::to_string(settings.baud) +
                        " baud: the speed is not supported");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    tio.c_cflag |= DataBitsFlag(settings.dataBits) | CREAD;
    switch (settings.parity) {
      case 'e':
        tio.c_cflag |= PARENB;
        break;
      case 'o':
        tio.c_cflag |= PARENB | PARODD;
        break;
#ifdef CMSPAR
      case 'm':
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
      case 's':
        tio.c_cflag |= PARENB | CMSPAR;
        break;
#else
      case 'm':
      case 's':
        throw DeviceError("cannot set serial port " + path_ +
                          ": mark and space parity are not supported here");
#endif
      default:
        break;
    }
    if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
    // cd0: never wait for carrier; cs0: never wait for CTS. DSR has no
    // flow control of its own in termios, so ds0 needs nothing.
    if (!settings.waitCarrier) tio.c_cflag |= CLOCAL;
    if (settings.waitCts) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1 with O_NONBLOCK: an empty queue reads as EAGAIN, so a read of 0
    // bytes means the device hung up (with VMIN 0 it would mean both).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
      ThrowSystemError("cannot configure serial port " + path_, errno);

    if (settings.dropRts) {
      int bits = TIOCM_RTS;
      // Pseudo-terminals have no modem lines; that is no reason to fail.
      if (::ioctl(fd_, TIOCMBIC, &bits) != 0 && errno != ENOTTY && errno != EINVAL)
        ThrowSystemError("cannot drop RTS on serial port " + path_, errno);
    }
    if (::tcflush(fd_, TCIFLUSH) != 0) ThrowSystemError("cannot flush serial port " + path_, errno);
  } catch (...) {
    ClosePort();
    throw;
  }
  pos_ = end_ = 0;
  openNumber_ = PortNumber(settings.portText);
}

bool TtySerialPort::InputPending() {
  if (pos_ < end_) return true;
  if (fd_ < 0) return false;
  if (InRun() && refilledThisRun_) return false;
  while (true) {
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      refilledThisRun_ = true;
      trickling_ = end_ < kTrickleBytes;
      return true;
    }
    if (n == 0) throw DeviceError("serial port " + path_ + " hung up");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      trickling_ = true;
      return false;
    }
    if (errno == EIO) throw DeviceError("serial port " + path_ + " hung up");
    ThrowSystemError("cannot read serial port " + path_, errno);
  }
}

char TtySerialPort::ReadChar() {
  if (pos_ >= end_ && !InputPending()) return '\0';
  return buf_[pos_++];
}

void TtySerialPort::ClosePort() {
  if (fd_ < 0) return;
  // The device may be gone (unplugged): restoring is best effort.
  if (haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  haveSaved_ = false;
  pos_ = end_ = 0;
  openNumber_ = 0;
}

}  // namespace platform
