// Finding the device a port answer names among the devices that exist, and
// what to tell the user when it is missing or may not be opened.
//
// How this works: every function that looks at devices takes the root of
// the tree it looks in ("/" for the machine, a folder of stand-ins in the
// tests) and reads root/dev and root/sys only. Paths it returns for opening
// lie under that root; paths it shows the user are as seen from the root.
//
// Which serial devices count as present: the links in /dev/serial/by-id
// (with the device each leads to), every /dev/ttyUSB*, /dev/ttyACM* and
// /dev/ttyAMA*, and those /dev/ttyS* that have a UART behind them. A PC has
// /dev/ttyS0 to ttyS3 (or more) whether or not the ports exist; the kernel
// tells them apart in /sys/class/tty/ttyS<n>/type, the UART type, which is 0
// (PORT_UNKNOWN) for a port with no UART. That file can be read by every
// user, where the other test (opening the port and asking TIOCGSERIAL) needs
// permission on the device, changes its modem lines and may wait.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/port_names.h"

namespace platform {

// The path to open for what a port answer may stand for (CandidatesFor,
// posix/port_names.h): a path the user typed, as it is; a named device under root;
// when that does not exist, the one device in the same folder whose name
// matches it but for case (usb0 for /dev/ttyUSB0). When none fits, the named
// device under root all the same: opening it fails and says so.
std::string PickDevice(const PortCandidates& candidates, const std::string& root = "/");

// Why a device could not be opened for want of a device (no such device, or a
// node with no port behind it): what is there instead (see
// PresentDevicesText).
std::string WhatIsPresent(const std::string& root = "/");

struct SerialDevice {
  std::string path;    // as seen from the root, e.g. /dev/ttyUSB0
  std::string answer;  // what to answer for it: 1, USB0 (AnswerFor), or the path of a link
  std::string target;  // for a link in /dev/serial/by-id: the device it leads to
};

// The serial devices present under root (see above), the devices in the
// order ACM, AMA, S, USB and by number, then the by-id links by name.
std::vector<SerialDevice> SerialDevicesPresent(const std::string& root = "/");

// What follows the failure when a device does not exist: the devices that
// do, with their answers, or that there are none and how a USB receiver
// shows up. One to three short lines, without a final line end.
std::string PresentDevicesText(const std::vector<SerialDevice>& devices);

// Who may open a device.
struct DeviceAccess {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;    // st_mode: type and permission bits
  std::string user;   // the owner's name, or its number
  std::string group;  // the group's name, or its number
};

// What to do when opening a device with this access was refused: join its
// group when the group may read and write it and is not root's; otherwise
// who owns it, its mode, and how such a device is usually made accessible.
std::string PermissionAdvice(const DeviceAccess& access);

// The access of the device at path (names looked up in the user and group
// databases); nothing when it cannot be looked at.
std::optional<DeviceAccess> AccessOf(const std::string& path);

// "crw-rw----": the type and permission bits as ls shows them.
std::string ModeText(mode_t mode);

}  // namespace platform
