// Which other programs have a serial device open.
//
// How this works: each /proc/<pid>/fd/<n> is a link to what process <pid>
// holds open; stat() through it gives the device behind the descriptor. A
// process with a descriptor on the same character device (st_rdev) as the
// port is another user of it: gpsd, ModemManager, a serial terminal, a
// forgotten cat. Such a program takes bytes away from the monitor, which
// then waits for ever with nothing on the screen. TIOCEXCL keeps programs
// from opening the port after the monitor, but not those that had it open
// before, nor root.
//
// /proc shows the descriptors of other users' processes only to root (or
// with ptrace rights over them): what cannot be read is skipped, so for an
// ordinary user the list holds that user's own programs. The scan takes the
// folder it reads ("/proc", a stand-in in tests) and the process to leave
// out (the program itself).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct PortUser {
  long pid = 0;
  std::string name;  // from /proc/<pid>/comm, printable ASCII ('?' for other bytes)
};

// The processes under procRoot, but `self`, that hold the character device
// `device` open, by process number, each once.
std::vector<PortUser> OtherUsersOf(dev_t device, const std::string& procRoot, long self);

// Whether `device` is the slave side of a pseudo-terminal (a simulator keeps
// its own end open, and that is no other user).
bool IsPseudoTerminal(dev_t device);

// "gpsd (PID 812)".
std::string UserText(const PortUser& user);

}  // namespace platform
