/*
 * Opens and prepares the descriptors the simulator writes to. OpenSimulatedPort and OpenDevice
 * both pass their terminal through ConfigureLine, so either kind of port ends up with the same raw
 * line settings. Failures leave as exceptions, and the UniqueFd owners then close whatever was
 * already open. WriteAll accepts the non-blocking descriptors made here, since it polls when one
 * is full.
 */
#include "nmeasim/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "nmeasim/line_speed.h"

namespace nmeasim {

SystemError::SystemError(const std::string& what, int err)
    : std::system_error(err, std::generic_category()), message_(what + ": " + strerror(err)) {}

void SetNonBlocking(int fd, const std::string& name) {
  // The current flags are read first because F_SETFL replaces the whole set; O_NONBLOCK alone
  // would clear the others.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    throw SystemError("cannot make " + name + " non-blocking", errno);
}

void ConfigureLine(int fd, const std::string& name, long baud) {
  termios t{};
  if (tcgetattr(fd, &t) < 0) throw SystemError("cannot read the settings of " + name, errno);
  cfmakeraw(&t);
  // CSIZE is a mask over the character-size bits, so it must be cleared before CS8 is put in.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, BaudConstant(baud));
  cfsetospeed(&t, BaudConstant(baud));
  // A signal may interrupt the call before the settings are applied, so EINTR tries again; any
  // other error throws.
  while (tcsetattr(fd, TCSANOW, &t) < 0) {
    if (errno != EINTR)
      throw SystemError("cannot set " + name + " to " + std::to_string(baud) + " baud 8N1 raw",
                        errno);
  }
}

SimulatedPort OpenSimulatedPort(long baud) {
  SimulatedPort port;
  port.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!port.master) throw SystemError("cannot open a pseudo-terminal (posix_openpt)", errno);
  if (grantpt(port.master.Get()) < 0)
    throw SystemError("cannot grant the pseudo-terminal (grantpt)", errno);
  if (unlockpt(port.master.Get()) < 0)
    throw SystemError("cannot unlock the pseudo-terminal (unlockpt)", errno);
  char name[128];
  // ptsname_r returns its error number, so err is reported here instead of errno.
  if (const int err = ptsname_r(port.master.Get(), name, sizeof name); err != 0)
    throw SystemError("cannot name the pseudo-terminal (ptsname_r)", err);
  port.slavePath = name;
  port.slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!port.slave) throw SystemError("cannot open " + port.slavePath, errno);
  ConfigureLine(port.slave.Get(), port.slavePath, baud);
  SetNonBlocking(port.master.Get(), "the pseudo-terminal master");
  return port;
}

UniqueFd OpenDevice(const std::string& path, long baud) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw SystemError("cannot open " + path, errno);
  if (!isatty(fd.Get()))
    throw std::runtime_error("cannot use " + path +
                             ": it is not a terminal/serial device (--device - writes to "
                             "standard output)");
  ConfigureLine(fd.Get(), path, baud);
  return fd;
}

bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // With 0 and 2 closed and 1 open, /dev/null lands on 0, 1 is skipped, and the next open lands
    // on 2.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open, so this one is the lowest free.
    const int null = ::open("/dev/null", O_RDWR);
    if (null != fd) {
      if (null >= 0) ::close(null);
      return false;
    }
  }
  return true;
}

void WriteAll(int fd, const std::string& bytes, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      // A write may take only part: if 4 of 10 bytes go, the next call offers the remaining 6.
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR)
        throw SystemError("cannot wait for " + name, errno);
    } else {
      // A write that returns 0 sets no errno, so it is reported as EIO instead of being retried
      // endlessly.
      throw SystemError("cannot write to " + name, n < 0 ? errno : EIO);
    }
  }
}

}  // namespace nmeasim
