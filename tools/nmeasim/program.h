// The program of --run: started on a pseudo-terminal of its own, its keys
// passed on without ever waiting, and the moment it has opened the port.
#pragma once

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nmeasim/pacer.h"
#include "nmeasim/prompt_watcher.h"
#include "nmeasim/pty.h"

namespace nmeasim {

// The line the monitor shows once it has opened its port and armed its
// reception, without its trailing blank (a screen library may send nothing
// for a blank written over a blank cell).
inline constexpr std::string_view kWaitingLine = "Wait for receive GPS data on";

// The program on its pseudo-terminal (the master, non-blocking, is ours).
struct Child {
  pid_t pid = -1;
  UniqueFd master;
  bool exited = false;
  int status = 0;
};

// Starts command on a new pseudo-terminal with the given settings and size
// (either may be null) and signal mask; returns once it runs command, or once
// running it has failed (the child then says why and exits with 127).
// Throws SystemError.
Child StartChild(const std::vector<std::string>& command, const termios* settings,
                 const winsize* size, const sigset_t* mask);

// 128+N for signal N, as a shell reports it.
int ExitStatusOf(int status);

// Keys on their way to the program, never waited for: what its terminal
// cannot take now waits here, up to kLimit bytes; beyond that keys are
// dropped, as a terminal drops them once its input is full. An interrupt,
// quit or suspend key (when the program's terminal makes signals of them)
// still reaches the program when its input is full: it clears the keys
// waiting and, if it cannot be written either, its signal goes to the
// terminal's foreground process group, as the line discipline would do.
class KeyForwarder {
 public:
  static constexpr std::size_t kLimit = 64 * 1024;

  explicit KeyForwarder(int master) : master_(master) {}

  // Queues keys and writes what the terminal takes.
  void Send(std::string_view keys);
  // Writes what waits, as far as the terminal takes it.
  void Flush();
  // Whether keys wait for room (the loop then polls for POLLOUT).
  bool Waiting() const { return !pending_.empty(); }
  std::size_t dropped() const { return dropped_; }

 private:
  int master_;
  std::string pending_;
  std::size_t dropped_ = 0;
};

// The program's screen on its way to standard output (the user's terminal),
// never waited for while the run goes on: what the terminal cannot take now
// waits here, and while kLimit bytes wait the loop stops reading the
// program's terminal, so the program waits instead. A terminal or pipe is
// written through a description of its own opened non-blocking, which
// leaves the flags of the one the shell shares untouched.
class ScreenForwarder {
 public:
  static constexpr std::size_t kLimit = 64 * 1024;

  ScreenForwarder();

  // Queues bytes and writes what standard output takes.
  void Send(std::string_view bytes);
  // Writes what waits, as far as standard output takes it.
  void Flush();
  // Writes everything that waits, however long it takes (the run is over).
  void Finish();
  bool Waiting() const { return !pending_.empty(); }
  bool Full() const { return pending_.size() >= kLimit; }
  int fd() const { return fd_; }

 private:
  UniqueFd own_;
  int fd_;
  bool nonBlocking_ = false;
  std::string pending_;
};

// Tells when the program has opened the port, so that the stream can start
// then and none of it is lost: the program's screen shows the monitor's
// waiting line, or a process of the program's session has held the port
// open for kSettle (time to set the line up and flush stale input).
class PortOpenWatch {
 public:
  static constexpr Nanos kSettle = kSecond / 4;
  // Looks every kCheckEvery for the first kQuickChecks times, then, for a
  // program that is slow to open the port or never does, less often.
  static constexpr Nanos kCheckEvery = kSecond / 20;
  static constexpr int kQuickChecks = 200;
  static constexpr Nanos kSlowCheckEvery = kSecond / 2;

  // port: the device node the program is to open (its st_rdev is looked
  // for); session: the program's session (its pid: it leads one).
  PortOpenWatch(const std::string& port, pid_t session);

  // Feeds what the program wrote on its screen.
  void FeedScreen(std::string_view output);
  // Looks whether the port is open; true once it is.
  bool Check(Nanos now);
  bool Open() const { return open_; }
  // When to look again; nullopt once open.
  std::optional<Nanos> NextCheck() const;

 private:
  bool HeldBySession() const;
  Nanos Interval() const;

  PromptWatcher waiting_{kWaitingLine};
  dev_t device_ = 0;
  bool known_ = false;
  pid_t session_;
  std::optional<Nanos> heldSince_;
  Nanos lastCheck_ = 0;
  int checks_ = 0;
  bool open_ = false;
};

}  // namespace nmeasim
