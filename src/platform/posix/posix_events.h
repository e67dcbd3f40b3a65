// Waiting for keys, received bytes and signals on POSIX.
//
// How this works: each wait is a short loop around one pure decision,
// DecideWait, that says from what the wait has seen so far whether to bring the
// screen up to date, and whether to gather, look, block or return. An idle
// program blocks in poll() on the terminal's input, the descriptor of the
// port's open source (posix_source.h: the serial device, whatever kind of
// source the answer named) and the signals' self-pipe with no timeout, so it
// costs nothing. While bytes keep arriving it first gives the line a moment to
// bring more, whatever the line's rate: it waits up to kGatherTimeMs on the
// terminal and the self-pipe alone (a key or a signal still wakes it at once;
// an epoll set made once, so a gathering is one epoll_wait), then returns
// without looking at the port: the port's next read takes what has come. It
// gathers when the port woke a wait that had to block for a pause of the
// line (kLinePause) and the read brought a few bytes (kFewBytes), or brought
// more and a look finds nothing else yet (a fast line's chunk: 369 bytes at
// 921600 baud); and for as long
// as each read after a gathering brings some bytes but fewer than a burst's
// (kBurstBytes). A gathering that brought more than one read takes (921600
// baud brings 4.6 kB in 50 ms) has the rest read at once, with no wake-up,
// and gathers again once a look finds nothing more. More at once after that,
// or right after a wait that blocked, is a burst, never held back. A
// receiver's second of output is then read in about twenty wake-ups instead
// of one per chunk the line hands on, at 4800 baud and at 921600 alike. When
// a read finds nothing, the line has gone quiet and the wait blocks again.
// The screen is brought up to date before the gathering and before a wait
// that blocks, and during a burst every kLongestUnshownMs; a wait that blocks
// also sends a frame the terminal did not take as soon as it takes more
// (WhenOutputWaits), and ends when the terminal's keys wait for the rest of a
// sequence no longer than they may (WhenKeysWait).
//
// Signals (platform/posix/signals.h) reach the wait through the self-pipe:
// termination ends it (Wake::kSignal); a resize, Ctrl-Z and the return from
// a stop go to the hook given to WhenTerminalSignalled (the terminal redraws,
// or stops the program and takes the terminal back), and the wait returns so
// that the keyboard is read. A terminal that hangs up counts as SIGHUP. Only
// one PosixEvents may exist at a time.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "platform/events.h"
#include "platform/posix/posix_source.h"
#include "platform/posix/signals.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// The longest the wait gives a busy line to bring more bytes: at 4800 baud
// 24 characters, and well below what a person notices on the screen.
inline constexpr int kGatherTimeMs = 50;
// A read of fewer bytes after a wait that blocked for the port starts the
// gathering at once; after one of more, a look tells a fast line's chunk
// (nothing more there yet: gather) from the start of a burst.
inline constexpr std::size_t kFewBytes = 256;
// A read of this many bytes after a gathering is a line faster than about
// 60 kB/s: a look takes the rest, and only more at once after that is a
// burst. (A terminal device hands on at most 4095 bytes a read, so the
// port's buffer is never quite filled.)
inline constexpr std::size_t kBurstBytes = 3 * PosixSource::kBlockBytes / 4;

// A wait that blocked at least this long before the port woke it waited for
// a pause of the line: the line is slower than the program. One that the
// port ended sooner found the program catching up with a burst.
inline constexpr std::chrono::microseconds kLinePause{500};

// Where a wait stands, for DecideWait.
enum class WaitMoment {
  kStart,               // the wait begins
  kGatheringRanOut,     // kGatherTimeMs passed with no key and no signal
  kGatheringCutShort,   // a key or a signal ended the gathering
  kNothingAtOnce,       // a look without waiting found nothing
  kInputAtOnce,         // a look without waiting found input (a burst, or after a gathering)
  kInputAfterBlocking,  // a wait that blocked ended for input
  kTerminalTookMore,    // a wait that blocked ended because the terminal takes output again
};

// What a wait has seen, and what earlier waits carried over.
struct WaitFacts {
  WaitMoment moment = WaitMoment::kStart;
  // Carried over: bytes came slower than the program takes them, and
  // whether the last wait gathered.
  bool lineSlow = false;
  bool gathered = false;
  std::size_t lastRead = 0;  // what the port's last read brought (kStart)
  bool keysWait = false;     // keys wait for the rest of a sequence (kStart)
  bool portWoke = false;     // the port alone ended the wait (kInputAfterBlocking)
  // Since the screen was last brought up to date: it is before every wait
  // that blocks, so after one, how long it blocked.
  std::chrono::microseconds sinceShown{0};
};

struct WaitDecision {
  enum class Next { kGather, kLook, kBlock, kReturn };
  bool show = false;  // bring the screen up to date first
  Next next = Next::kReturn;
  bool lineSlow = false;  // carried to what follows
  bool gathered = false;
};

// The one decision of the wait, a pure function of what it has seen.
WaitDecision DecideWait(const WaitFacts& facts);

class PosixEvents : public Events {
 public:
  // `serialFd` gives the descriptor to watch (-1: none), `serialBuffered`
  // whether received bytes already wait in memory, `serialLastRead` how many
  // bytes the port's last read brought (none: never gather).
  PosixEvents(int terminalFd, std::function<int()> serialFd, std::function<bool()> serialBuffered,
              std::function<std::size_t()> serialLastRead = nullptr);
  // Watches the source that `port` has open, whichever it is; `port` must
  // outlive this object.
  PosixEvents(int terminalFd, const PosixPort& port)
      : PosixEvents(
            terminalFd, [&port] { return port.Current() ? port.Current()->Fd() : -1; },
            [&port] { return port.Current() && port.Current()->Buffered(); },
            [&port] { return port.Current() ? port.Current()->LastRead() : 0; }) {
    WhenSourceConnects([&port] { return port.Current() && port.Current()->WaitsToWrite(); },
                       [&port] { return port.Current() ? port.Current()->MsUntilDue() : -1; });
  }
  ~PosixEvents() override = default;
  PosixEvents(const PosixEvents&) = delete;
  PosixEvents& operator=(const PosixEvents&) = delete;

  Wake WaitForInput() override;
  Wake WaitForInputUntil(Clock::time_point deadline) override;
  // Like WaitForInput, but ignores the serial port: for line input.
  Wake WaitForKey();
  // WaitForKey that ends at `deadline` too.
  Wake WaitForKeyUntil(Clock::time_point deadline) override;
  int StopSignal() const override;
  // A wait that blocks also watches the descriptor this gives (-1: none)
  // for room to write, and brings the screen up to date when there is:
  // so a frame that a stalled terminal did not take goes out once it reads
  // again, even when no key and no byte comes. Not a wake-up of the program.
  void WhenOutputWaits(std::function<int()> fd) { outputWaits_ = std::move(fd); }
  // A wait that blocks ends after the milliseconds this gives (-1: none):
  // the keys' time to finish a sequence.
  void WhenKeysWait(std::function<int()> msLeft) { keysWait_ = std::move(msLeft); }
  // While `writes` says so, the source's descriptor is watched for room to
  // write as well (a connection being made), and a wait that blocks ends
  // after the milliseconds `dueMs` gives (-1: none): the source's time to
  // give up on it. Either wake-up is one for the source, which looks at
  // what became of the connection when reception next runs.
  void WhenSourceConnects(std::function<bool()> writes, std::function<int()> dueMs) {
    sourceWrites_ = std::move(writes);
    sourceDue_ = std::move(dueMs);
  }
  // While this says true the program runs in the background (bg after
  // Ctrl-Z): the wait does not watch the terminal's input, which is the
  // shell's and which the program may not read (SIGTTIN would stop it).
  void WhenTerminalAway(std::function<bool()> away) { terminalAway_ = std::move(away); }
  // What to do about a resize, Ctrl-Z or the return from a stop.
  void WhenTerminalSignalled(std::function<void(const Signals::Events&)> act) {
    terminalSignalled_ = std::move(act);
  }
  // Stops the process as Ctrl-Z does; returns once it continues.
  void StopProcess() { signals_.StopProcess(); }
  // False when the last wait returned for the serial port alone: then no
  // key can be waiting, and the keyboard need not look.
  bool KeysMayWait() const { return keysMayWait_; }

  // The system waits made so far, for tests: looks without waiting,
  // gatherings and waits that blocked.
  struct Counts {
    long looks = 0, gatherings = 0, blocks = 0;
    bool operator==(const Counts&) const = default;
  };
  const Counts& WaitCounts() const { return counts_; }

 private:
  // One wait: a loop around DecideWait.
  Wake Wait(bool withSerial, std::optional<Clock::time_point> deadline = std::nullopt);
  // What one wait has seen so far, and what it watches.
  struct Waiting {
    WaitFacts facts;
    int serialFd = -1;
    int keysLeftMs = -1;
    short serialEvents = POLLIN;
    // The keys' time, or the source's to give up on a connection, whichever
    // is sooner (-1: neither).
    int blockMs = -1;
    std::optional<Clock::time_point> deadline;
  };
  // How long a wait that blocks may: the keys' time, the source's, the
  // deadline's, or -1 (no end).
  static int BlockMs(const Waiting& w);
  // Gathers, looks or blocks, as decided, and notes in `w` what came of it;
  // a wake-up to return at once, or nothing to decide again.
  std::optional<Wake> Step(WaitDecision::Next next, Waiting& w);
  // Waits up to kGatherTimeMs, or until a key or a signal comes; true when
  // the time ran out with neither.
  bool Gather();
  // The set the gathering waits on (the self-pipe and the terminal), made
  // once, so that each gathering is one epoll_wait with nothing to set up.
  void OpenGathering();
  // Brings the screen up to date and notes when.
  void Show();
  bool TerminalAway() const { return terminalAway_ && terminalAway_(); }
  // Acts on what one poll() reported; nothing when it was no reason to stop.
  std::optional<Wake> Woken(const pollfd* fds);

  Signals signals_;
  int terminalFd_;
  std::function<int()> serialFd_;
  std::function<bool()> serialBuffered_;
  std::function<std::size_t()> serialLastRead_;
  std::function<bool()> sourceWrites_;
  std::function<int()> sourceDue_;
  std::function<int()> outputWaits_;
  std::function<int()> keysWait_;
  std::function<bool()> terminalAway_;
  std::function<void(const Signals::Events&)> terminalSignalled_;
  // The port woke a wait that had to block for it, each read since brought
  // some bytes, and no look found more at once other than the rest of a
  // gathering: bytes come slower than the program takes them.
  bool lineSlow_ = false;
  bool gathered_ = false;  // the last wait gathered
  Counts counts_;
  // When the screen was last brought up to date.
  std::chrono::steady_clock::time_point broughtUpToDate_{};
  bool keysMayWait_ = true;
  UniqueFd gatherFd_;  // epoll; none: the gathering polls
};

}  // namespace platform
