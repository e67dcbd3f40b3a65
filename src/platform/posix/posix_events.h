// Waiting for keys, received bytes and signals on POSIX.
//
// How this works: WaitForInput blocks in poll() on the terminal's input, the
// serial port's descriptor and a self-pipe, with no timeout, so an idle
// program costs nothing. While bytes keep arriving it first gives the line a
// moment to bring more: when the port woke a wait that had to block for it
// and its read brought only a few bytes (kFewBytes), and for as long as each
// read after such a gathering brings some bytes but fewer than a burst's
// (kBurstBytes; a faster receiver, such as one at 115200 baud, stays below),
// it waits up to kGatherTimeMs on the terminal and the self-pipe alone (a key
// or a signal still wakes it at once; an epoll set made once, so a gathering
// is one epoll_wait), then returns without looking at the port: the port's
// next read takes what has come. A receiver's second of output is then read
// in about twenty reads instead of one per chunk the line hands on, and drawn
// in as many terminal updates, each wake-up one wait, one read and one write.
// When a read finds nothing, the line has gone quiet and the wait blocks with
// no timeout again. A burst is held back by one gathering at the most. The
// screen is brought up to date (WhenIdle) before the gathering and before a
// wait that blocks, and during a burst every kLongestUnshownMs; a wait that
// blocks also sends a frame the terminal did not take as soon as it takes
// more (WhenOutputWaits).
//
// The handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT only note the signal in
// a std::sig_atomic_t and write a byte to the self-pipe, which wakes the
// poll; the caller then ends the program in good order. SIGWINCH is passed on
// to the handler that was there before (ncurses', which then reports
// KEY_RESIZE) and wakes the poll too. SIGPIPE and SIGXFSZ are ignored, so a
// failing write reports EPIPE or EFBIG instead of killing the program. A
// terminal that hangs up counts as SIGHUP. The destructor puts the previous
// signal dispositions back. Only one PosixEvents may exist at a time; build
// it after the terminal session has started.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "platform/events.h"
#include "platform/posix/tty_serial_port.h"

namespace platform {

// The longest the wait gives a busy line to bring more bytes: at 4800 baud
// 24 characters, and well below what a person notices on the screen.
inline constexpr int kGatherTimeMs = 50;
// A read of fewer bytes after a wait that blocked for the port starts the
// gathering; one of more is the start of a burst.
inline constexpr std::size_t kFewBytes = 256;
// A read of this many bytes after a gathering is a burst: a line faster than
// about 60 kB/s. (A terminal device hands on at most 4095 bytes a read, so
// the port's buffer is never quite filled.)
inline constexpr std::size_t kBurstBytes = 3 * TtySerialPort::kBlockBytes / 4;

class PosixEvents : public Events {
 public:
  // `serialFd` gives the descriptor to watch (-1: none), `serialBuffered`
  // whether received bytes already wait in memory, `serialLastRead` how many
  // bytes the port's last read brought (none: never gather).
  PosixEvents(int terminalFd, std::function<int()> serialFd, std::function<bool()> serialBuffered,
              std::function<std::size_t()> serialLastRead = nullptr);
  // Watches `serial`, which must outlive this object.
  PosixEvents(int terminalFd, const TtySerialPort& serial)
      : PosixEvents(
            terminalFd, [&serial] { return serial.Fd(); }, [&serial] { return serial.Buffered(); },
            [&serial] { return serial.LastRead(); }) {}
  ~PosixEvents() override;
  PosixEvents(const PosixEvents&) = delete;
  PosixEvents& operator=(const PosixEvents&) = delete;

  Wake WaitForInput() override;
  // Like WaitForInput, but ignores the serial port: for line input.
  Wake WaitForKey();
  int StopSignal() const override;
  // A wait that blocks also watches the descriptor this gives (-1: none)
  // for room to write, and brings the screen up to date when there is:
  // so a frame that a stalled terminal did not take goes out once it reads
  // again, even when no key and no byte comes. Not a wake-up of the program.
  void WhenOutputWaits(std::function<int()> fd) { outputWaits_ = std::move(fd); }
  // False when the last wait returned for the serial port alone: then no
  // key and no resize can be waiting, and the keyboard need not look.
  bool KeysMayWait() const { return keysMayWait_; }

 private:
  Wake Wait(bool withSerial);
  // Waits up to kGatherTimeMs, or until a key or a signal comes; true when
  // the time ran out with neither.
  bool Gather();
  // The set the gathering waits on (the self-pipe and the terminal), made
  // once, so that each gathering is one epoll_wait with nothing to set up.
  void OpenGathering();
  // Brings the screen up to date and notes when.
  void Show();
  // Acts on what one poll() reported; nothing when it was no reason to stop.
  std::optional<Wake> Woken(const pollfd* fds);

  int terminalFd_;
  std::function<int()> serialFd_;
  std::function<bool()> serialBuffered_;
  std::function<std::size_t()> serialLastRead_;
  std::function<int()> outputWaits_;
  // The port woke a wait that had to block for it and its read brought only
  // a few bytes, and each read after a gathering since brought some but did
  // not fill the port's buffer: bytes come slower than the program takes them.
  bool lineSlow_ = false;
  bool gathered_ = false;  // the last wait gathered
  // When the screen was last brought up to date.
  std::chrono::steady_clock::time_point broughtUpToDate_{};
  bool keysMayWait_ = true;
  int gatherFd_ = -1;  // epoll; -1: the gathering polls
};

}  // namespace platform
