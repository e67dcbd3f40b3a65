/*
 * Turns an open text's line settings into a termios value. An unknown speed is refused first; then
 * the line flags are cleared before the chosen ones are set, so that no framing or handshake of
 * the base survives.
 */
#include "platform/posix/serial_settings.h"

namespace platform {
namespace {

tcflag_t DataBitsFlag(int dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    // Any other count, not just 8, gives eight data bits; no error is reported.
    default:
      return CS8;
  }
}

}  // namespace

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
    // As a real termios speed B0 means hang up, so it must be tested for before use.
    default:
      return B0;
  }
}

std::optional<termios> SerialSettingsFor(const OpenRequest& text, termios base) {
  const speed_t speed = SpeedFor(text.baud);
  if (speed == B0) return std::nullopt;
  termios tio = base;
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  // cfmakeraw has just set CS8, and on Linux CS7 OR-ed into it would still read as CS8, so the
  // size bits go first.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL);
#ifdef CMSPAR
  tio.c_cflag &= ~CMSPAR;
#endif
  tio.c_cflag |= DataBitsFlag(text.dataBits) | CREAD;
  switch (text.parity) {
    case 'e':
      tio.c_cflag |= PARENB;
      break;
    case 'o':
      tio.c_cflag |= PARENB | PARODD;
      break;
#ifdef CMSPAR
    case 'm':
      // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 's':
      tio.c_cflag |= PARENB | CMSPAR;
      break;
#else
    case 'm':
    case 's':
      return std::nullopt;
#endif
    default:
      break;
  }
  if (text.stopBits == 2) tio.c_cflag |= CSTOPB;
  // cd0: never wait for carrier; cs0: never wait for CTS.
  if (!text.waitCarrier) tio.c_cflag |= CLOCAL;
  if (text.waitCts) tio.c_cflag |= CRTSCTS;
  // On Linux cfmakeraw clears only IXON of these three.
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return tio;
}

}  // namespace platform
