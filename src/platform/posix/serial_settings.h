// The termios settings a serial port gets for the line settings and
// handshakes of its open text, worked out without a device.
#pragma once

#include <termios.h>

#include <optional>

#include "platform/open_request.h"

namespace platform {

// The termios speed constant of a baud rate; B0 when there is none.
speed_t SpeedFor(long baud);

// `base` made raw (no line editing, echo, signals, translation or software
// flow control; VMIN 1, VTIME 0) at the text's speed, data bits, parity and
// stop bits, with CLOCAL unless the carrier is waited for and CRTSCTS when
// CTS is. Nothing when this system cannot set them: a speed SpeedFor does not
// know, or mark or space parity where termios has no CMSPAR.
//
// VMIN 1 matters: the port reads with O_NONBLOCK, so an empty queue reads as
// EAGAIN and a read of 0 bytes means the device hung up (with VMIN 0 it
// would mean both).
std::optional<termios> SerialSettingsFor(const OpenRequest& text, termios base);

}  // namespace platform
