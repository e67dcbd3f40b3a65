// Waiting for keys, received bytes and signals: the wait's decision from a
// table, then the wait itself on pipes standing in for the terminal and the
// serial port, judged by what it did (its counts of looks, gatherings and
// blocking waits), not by how long it took.
#include "platform/posix/posix_events.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
void PrintTo(const PosixEvents::Counts& c, std::ostream* os) {
  *os << c.looks << " looks, " << c.gatherings << " gatherings, " << c.blocks << " blocks";
}
}  // namespace platform

namespace {

using platform::PosixEvents;
using platform::Wake;

// A pipe whose read end plays a device.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWriter();
    if (fds[0] >= 0) close(fds[0]);
  }
  int Reader() const { return fds[0]; }
  void Put(char c) { ASSERT_EQ(write(fds[1], &c, 1), 1); }
  void CloseWriter() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
};

// Whether a byte waits on `fd` right now.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// Whether /proc shows this machine's own system-call numbers: under a
// user-mode emulator (qemu-user) it shows the host's. A thread that reads
// its own syscall file is in read() meanwhile.
bool OwnSystemCallNumbers() {
  static const bool own = [] {
    std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_read;
  }();
  return own;
}

// Whether thread `tid` of this process sleeps in a wait for input (poll,
// ppoll, epoll_wait or epoll_pwait); under an emulator, whether it sleeps.
bool SleepsInAWait(long tid) {
  if (!OwnSystemCallNumbers()) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
  }
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
  bool waits = number == SYS_ppoll || number == SYS_epoll_pwait;
#ifdef SYS_poll
  waits = waits || number == SYS_poll;
#endif
#ifdef SYS_epoll_wait
  waits = waits || number == SYS_epoll_wait;
#endif
  return waits;
}

class PosixEventsTest : public testing::Test {
 protected:
  Pipe terminal, serial;
  bool buffered = false;
  PosixEvents Make() {
    return PosixEvents(
        terminal.Reader(), [this] { return serial.Reader(); }, [this] { return buffered; });
  }
  // One that learns from `lastRead` what the port's last read brought, and
  // so may gather.
  std::size_t lastRead = 1;
  PosixEvents MakeGathering() {
    return PosixEvents(
        terminal.Reader(), [this] { return serial.Reader(); }, [this] { return buffered; },
        [this] { return lastRead; });
  }
  // A byte that the wait has to block for, read once it has come: the line
  // is then slower than the program.
  // The byte comes once the wait has blocked (this thread sleeps in a wait
  // for input) and has stayed blocked for longer than a pause of the line.
  void ByteTheWaitBlocksFor(PosixEvents& events, char byte) {
    const long waiter = ::syscall(SYS_gettid);
    std::thread sender([this, byte, waiter] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!SleepsInAWait(waiter) && std::chrono::steady_clock::now() < until) usleep(200);
      usleep(2000);
      serial.Put(byte);
    });
    ASSERT_EQ(events.WaitForInput(), Wake::kInput);
    sender.join();
    char c;
    ASSERT_EQ(read(serial.Reader(), &c, 1), 1);
  }
};

TEST_F(PosixEventsTest, WakesForAKeyOrAReceivedByte) {
  PosixEvents events = Make();
  terminal.Put('k');
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(events.WaitForKey(), Wake::kInput);
  char c;
  ASSERT_EQ(read(terminal.Reader(), &c, 1), 1);
  serial.Put('$');
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(events.StopSignal(), 0);
}

TEST_F(PosixEventsTest, BufferedBytesNeedNoWaitButLineInputIgnoresThem) {
  PosixEvents events = Make();
  buffered = true;
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  // Line input waits for the terminal only: a byte on the serial port does
  // not end its wait, a key does.
  serial.Put('$');
  std::thread typist([this] {
    usleep(20000);
    terminal.Put('1');
  });
  EXPECT_EQ(events.WaitForKey(), Wake::kInput);
  EXPECT_TRUE(Readable(terminal.Reader())) << "returned before the key came";
  typist.join();
}

// The wait of a program whose port is away: it blocks once, with the port
// out of it, until the deadline or a key, and never ends before the
// deadline for nothing.
TEST_F(PosixEventsTest, AWaitWithADeadlineEndsAtItOrForAKeyAndIgnoresThePort) {
  PosixEvents events = Make();
  serial.Put('$');  // the port is not watched
  const auto start = platform::Clock::now();
  const auto deadline = start + std::chrono::milliseconds(120);
  const PosixEvents::Counts before = events.WaitCounts();
  EXPECT_EQ(events.WaitForKeyUntil(deadline), Wake::kTimeout);
  EXPECT_GE(platform::Clock::now(), deadline);
  EXPECT_EQ(events.WaitCounts().blocks - before.blocks, 1) << "one block, no wake-ups meanwhile";
  // A deadline already passed: at once.
  EXPECT_EQ(events.WaitForKeyUntil(start), Wake::kTimeout);
  // A key ends it before the deadline.
  std::thread typist([this] {
    usleep(20000);
    terminal.Put('k');
  });
  EXPECT_EQ(events.WaitForKeyUntil(platform::Clock::now() + std::chrono::seconds(30)),
            Wake::kInput);
  EXPECT_TRUE(Readable(terminal.Reader()));
  typist.join();
}

// The wait's one decision, moment by moment.
struct DecisionCase {
  platform::WaitFacts facts;
  bool show;
  platform::WaitDecision::Next next;
  bool lineSlow, gathered;
  const char* legend;
};

using platform::WaitMoment;
using Next = platform::WaitDecision::Next;
using std::chrono::milliseconds;
constexpr std::size_t kFew = platform::kFewBytes - 1;
constexpr std::size_t kFull = 4095;  // a terminal device's largest read

const DecisionCase kDecisions[] = {
    {{WaitMoment::kStart, false, false, 1},
     false,
     Next::kLook,
     false,
     false,
     "a line not known to be slow: look first"},
    {{WaitMoment::kStart, true, false, 1},
     true,
     Next::kGather,
     true,
     true,
     "a byte the last wait blocked for: show, then gather"},
    {{WaitMoment::kStart, true, false, kFew},
     true,
     Next::kGather,
     true,
     true,
     "a few bytes after a blocking wait (4800 baud brings 8): gather"},
    {{WaitMoment::kStart, true, false, platform::kFewBytes},
     false,
     Next::kLook,
     true,
     false,
     "hundreds right after a blocking wait: look whether more is there at once"},
    {{WaitMoment::kStart, true, true, 600},
     true,
     Next::kGather,
     true,
     true,
     "115200 baud: hundreds after a gathering go on with it"},
    {{WaitMoment::kStart, true, true, 2400},
     true,
     Next::kGather,
     true,
     true,
     "100 times the line rate after a gathering"},
    {{WaitMoment::kStart, true, true, kFull},
     false,
     Next::kLook,
     true,
     true,
     "a full read after a gathering (921600 baud): look for the rest"},
    {{WaitMoment::kStart, true, true, 0},
     false,
     Next::kLook,
     false,
     false,
     "nothing after a gathering: the line went quiet"},
    {{WaitMoment::kStart, true, false, 1, true},
     false,
     Next::kLook,
     false,
     false,
     "keys wait for the rest of a sequence: no gathering"},
    {{WaitMoment::kGatheringRanOut, true, true},
     false,
     Next::kReturn,
     true,
     true,
     "the gathering ran out: the port is read next"},
    {{WaitMoment::kGatheringCutShort, true, true},
     false,
     Next::kLook,
     true,
     true,
     "a key or a signal ended the gathering: look"},
    {{WaitMoment::kNothingAtOnce, false, false},
     true,
     Next::kBlock,
     false,
     false,
     "nothing there: show, then block"},
    {{WaitMoment::kNothingAtOnce, true, false},
     true,
     Next::kGather,
     true,
     true,
     "a fast line's chunk and nothing more yet (921600 baud): show, then gather"},
    {{WaitMoment::kNothingAtOnce, true, true},
     true,
     Next::kGather,
     true,
     true,
     "a gathering's rest taken and nothing more: show, then gather again"},
    {{WaitMoment::kInputAtOnce, false, false, 0, false, false, milliseconds(5)},
     false,
     Next::kReturn,
     false,
     false,
     "a burst: no frame for every block"},
    {{WaitMoment::kInputAtOnce, false, false, 0, false, false,
      milliseconds(platform::kLongestUnshownMs)},
     true,
     Next::kReturn,
     false,
     false,
     "a long burst: the screen catches up"},
    {{WaitMoment::kInputAtOnce, true, true, kFull},
     false,
     Next::kReturn,
     true,
     false,
     "the rest of a fast line's gathering: still steady"},
    {{WaitMoment::kInputAtOnce, true, false, kFull},
     false,
     Next::kReturn,
     false,
     false,
     "more at once again, or right after a blocking wait: a burst"},
    {{WaitMoment::kInputAfterBlocking, false, false, 0, false, true, milliseconds(16)},
     false,
     Next::kReturn,
     true,
     false,
     "the port woke a wait that blocked for a pause: the line is slower than the program"},
    {{WaitMoment::kInputAfterBlocking, false, false, 0, false, true, platform::kLinePause},
     false,
     Next::kReturn,
     true,
     false,
     "the shortest pause of a line"},
    {{WaitMoment::kInputAfterBlocking, false, false, 0, false, true,
      platform::kLinePause - std::chrono::microseconds(1)},
     false,
     Next::kReturn,
     false,
     false,
     "the port ended the wait at once: the program caught up with a burst"},
    {{WaitMoment::kInputAfterBlocking, false, false, 0, false, false},
     false,
     Next::kReturn,
     false,
     false,
     "a key woke it: nothing learnt of the line"},
    {{WaitMoment::kTerminalTookMore},
     true,
     Next::kBlock,
     false,
     false,
     "the terminal reads again: the frame that waited goes out, and the wait goes on"},
};

TEST(DecideWait, EachMomentOfTheWait) {
  for (const DecisionCase& c : kDecisions) {
    SCOPED_TRACE(c.legend);
    const platform::WaitDecision d = platform::DecideWait(c.facts);
    EXPECT_EQ(d.show, c.show);
    EXPECT_EQ(d.next, c.next);
    EXPECT_EQ(d.lineSlow, c.lineSlow);
    EXPECT_EQ(d.gathered, c.gathered);
  }
}

// The waits' own counts, from here on: what each wait did, not how long it
// took.
using Counts = PosixEvents::Counts;
Counts Since(const Counts& before, const Counts& now) {
  return {now.looks - before.looks, now.gatherings - before.gatherings, now.blocks - before.blocks};
}

// When the line goes quiet, the last bytes of a sentence are read after one
// gathering at the most, and the screen is brought up to date before the
// wait blocks; once a read finds nothing the wait blocks with no timeout,
// once, however long the line stays quiet.
TEST_F(PosixEventsTest, TheLastBytesReachTheScreenWhenTheLineGoesQuietAndIdleBlocksOnce) {
  PosixEvents events = MakeGathering();
  int shown = 0;
  events.WhenIdle([&shown] { ++shown; });
  ByteTheWaitBlocksFor(events, '$');

  // The line paused after a few bytes: one gathering runs out, and the port
  // is read next (no key can be waiting).
  Counts before = events.WaitCounts();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(Since(before, events.WaitCounts()), (Counts{0, 1, 0}));
  EXPECT_FALSE(events.KeysMayWait());

  // The port's read found nothing: the screen is brought up to date, then
  // the wait blocks until a byte comes; the byte is sent only once the
  // screen was shown, so the wait cannot have ended before.
  lastRead = 0;
  const int shownBefore = shown;
  std::atomic<bool> sent{false};
  events.WhenIdle([&] {
    ++shown;
    if (!sent.exchange(true))
      std::thread([this] {
        usleep(100000);  // long enough for a wait that loops to show it
        serial.Put('G');
      }).detach();
  });
  before = events.WaitCounts();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_TRUE(Readable(serial.Reader())) << "returned before the byte came";
  EXPECT_EQ(Since(before, events.WaitCounts()), (Counts{1, 0, 1})) << "one look, one block";
  EXPECT_EQ(shown, shownBefore + 1);
}

// A burst is never held back: a full read, or bytes that were there before
// the wait began, go straight to the next read; a key during a gathering
// ends it at once.
TEST_F(PosixEventsTest, ABurstOrAKeyIsNeverHeldBack) {
  PosixEvents events = MakeGathering();
  char c;
  // A read of a burst's worth after a blocking wait.
  ByteTheWaitBlocksFor(events, '$');
  lastRead = platform::PosixSource::kBlockBytes;
  serial.Put('R');
  Counts before = events.WaitCounts();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(Since(before, events.WaitCounts()), (Counts{1, 0, 0})) << "held back a burst";
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  // Bytes there before the wait began: the program is the slower one.
  lastRead = 1;
  serial.Put('$');
  ASSERT_EQ(events.WaitForInput(), Wake::kInput);
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);
  serial.Put('B');
  before = events.WaitCounts();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(Since(before, events.WaitCounts()), (Counts{1, 0, 0}))
      << "held back bytes that were waiting";
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  // A key during a gathering: it ends at once, and the wait says a key may
  // wait.
  ByteTheWaitBlocksFor(events, '$');
  serial.Put('P');
  terminal.Put('k');
  before = events.WaitCounts();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(Since(before, events.WaitCounts()), (Counts{1, 1, 0}));
  EXPECT_TRUE(events.KeysMayWait());
}

// Which reads start a gathering and which go on with it, through the real
// wait, whatever the line's rate: after a wait that blocked for the port, a
// read of a few bytes gathers (4800 baud brings 8 a chunk), and so does one
// of more when nothing else is there yet (921600 baud brings 369); after a
// gathering a read of less than a burst's worth goes on with it, and a full
// one (921600 baud brings 4.6 kB in 50 ms) has the rest taken at once before
// the line gathers again. More at once after a blocking wait, or twice
// after a gathering, is a burst.
TEST_F(PosixEventsTest, WhichReadsStartAGatheringAndWhichGoOnWithIt) {
  struct Read {
    std::size_t bytes;  // what the read before the wait brought
    bool gathers;
    bool arrives = true;  // a byte comes before the wait
  };
  struct Case {
    std::vector<Read> reads;  // after the blocking wait, one wait each
    const char* legend;
  };
  const Case cases[] = {
      {{{1, true}, {1, true}}, "a slow line"},
      {{{1, true}, {600, true}}, "115200 baud: hundreds after a gathering"},
      {{{600, false}, {600, false}}, "hundreds right after a blocking wait, more at once: a burst"},
      {{{369, true, false}, {kFull, false}, {513, true, false}, {kFull, false}, {513, true, false}},
       "921600 baud: a chunk and nothing more, a full read after each gathering, the rest at "
       "once, then it gathers again"},
      {{{369, true, false}, {kFull, true, false}, {513, true}},
       "921600 baud: a full read after a gathering that took all there was, and it gathers "
       "again"},
      {{{1, true}, {kFull, false}, {kFull, false}, {1, false}},
       "two full reads with no gathering between: a burst, never held back"},
      {{{kFull, false}, {1, false}}, "a full read right after a blocking wait: a burst"},
      {{{1, true}, {0, false}}, "nothing after a gathering: the line went quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    lastRead = 1;
    PosixEvents events = MakeGathering();
    ByteTheWaitBlocksFor(events, '$');
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE("wait " + std::to_string(i + 1));
      lastRead = c.reads[i].bytes;
      if (c.reads[i].arrives) serial.Put('x');
      const Counts before = events.WaitCounts();
      EXPECT_EQ(events.WaitForInput(), Wake::kInput);
      EXPECT_EQ(Since(before, events.WaitCounts()).gatherings, c.reads[i].gathers ? 1 : 0);
      char byte;
      if (c.reads[i].arrives) {
        ASSERT_EQ(::read(serial.Reader(), &byte, 1), 1);
      }
    }
  }
}

// Keys that wait for the rest of a sequence (a lone Escape): a wait that
// would block ends once their time is over, with nothing to read, so that
// the keyboard decides.
TEST_F(PosixEventsTest, AWaitEndsWhenTheKeysTimeToFinishASequenceIsOver) {
  PosixEvents events = Make();
  events.WhenKeysWait([] { return 20; });
  const Counts before = events.WaitCounts();
  EXPECT_EQ(events.WaitForKey(), Wake::kInput);
  EXPECT_EQ(Since(before, events.WaitCounts()), (Counts{1, 0, 1}));
  EXPECT_TRUE(events.KeysMayWait());
  EXPECT_FALSE(Readable(terminal.Reader()));
}

// A timed wait (the hunt for a receiver's speed) sleeps in one blocking wait
// until its deadline, never before it, and still ends at once for a byte.
TEST_F(PosixEventsTest, ATimedWaitBlocksOnceUntilItsDeadlineOrAByte) {
  PosixEvents events = Make();
  const Counts before = events.WaitCounts();
  const auto deadline = platform::Clock::now() + std::chrono::milliseconds(60);
  EXPECT_EQ(events.WaitForInputUntil(deadline), Wake::kTimeout);
  EXPECT_GE(platform::Clock::now(), deadline);
  EXPECT_EQ(Since(before, events.WaitCounts()), (Counts{1, 0, 1}));
  // A deadline already past: a look, then at once the time-out.
  EXPECT_EQ(events.WaitForInputUntil(platform::Clock::now()), Wake::kTimeout);
  // A byte before the deadline ends the wait for it.
  serial.Put('$');
  EXPECT_EQ(events.WaitForInputUntil(platform::Clock::now() + std::chrono::hours(1)), Wake::kInput);
}

// A frame the terminal did not take goes out once it reads again, while the
// program still sleeps: no key and no byte is needed, and the wait does not
// end for it.
TEST_F(PosixEventsTest, AFrameAStalledTerminalDidNotTakeGoesOutWhenItReadsAgain) {
  PosixEvents events = Make();
  Pipe output;  // the terminal's side: full, as a terminal that stopped reading
  ASSERT_EQ(fcntl(output.fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(output.fds[1], block.data(), block.size()) > 0) {
  }
  bool frameWaits = true;
  int shown = 0;
  events.WhenIdle([&] {
    ++shown;
    if (frameWaits) frameWaits = write(output.fds[1], "f", 1) != 1;
  });
  events.WhenOutputWaits([&] { return frameWaits ? output.fds[1] : -1; });
  std::thread terminalAndLine([this, &output] {
    usleep(30000);
    char scratch[65536];
    while (read(output.Reader(), scratch, sizeof scratch) == sizeof scratch) {
    }
    usleep(50000);
    serial.Put('$');
  });
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  terminalAndLine.join();
  EXPECT_FALSE(frameWaits) << "the frame never went out";
  EXPECT_EQ(shown, 2) << "once before blocking, once when the terminal read again";
  EXPECT_TRUE(Readable(serial.Reader())) << "the wait ended before the byte came";
}

// The screen is brought up to date before a wait blocks, not for every
// block of a burst, and yet at least every kLongestUnshownMs during one.
TEST_F(PosixEventsTest, TheScreenIsBroughtUpToDateBeforeBlockingAndNowAndThenInABurst) {
  using std::chrono::steady_clock;
  constexpr auto kLongest = std::chrono::milliseconds(platform::kLongestUnshownMs);
  PosixEvents events = Make();
  int shown = 0;
  steady_clock::time_point shownAt{};
  events.WhenIdle([&] {
    ++shown;
    shownAt = steady_clock::now();
  });
  char c;
  std::thread sender([this] {
    usleep(10000);
    serial.Put('$');
  });
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  sender.join();
  EXPECT_EQ(shown, 1) << "blocked without bringing the screen up to date";
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  // A burst: input is there at every wait. A wait that ends sooner than
  // kLongestUnshownMs after the screen was last brought up to date must not
  // bring it up to date again; a loaded machine may hold the test back
  // longer than that between two waits, and such a wait is not judged.
  int judged = 0;
  for (int attempt = 0; attempt < 100 && judged < 5; ++attempt) {
    const int before = shown;
    const auto last = shownAt;
    serial.Put('G');
    EXPECT_EQ(events.WaitForInput(), Wake::kInput);
    const auto after = steady_clock::now();
    ASSERT_EQ(read(serial.Reader(), &c, 1), 1);
    if (after - last >= kLongest) continue;
    ++judged;
    EXPECT_EQ(shown, before) << "brought up to date although the wait did not block";
  }
  EXPECT_GE(judged, 1) << "no wait of the burst came soon enough after the last update";
  const int before = shown;
  serial.Put('G');
  usleep((platform::kLongestUnshownMs + 5) * 1000);
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(shown, before + 1) << "a long burst left the screen behind";
}

TEST_F(PosixEventsTest, TerminationSignalsEndTheWait) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signo));
    PosixEvents events = Make();
    // Delivered while the main thread sits in poll().
    const pthread_t waiter = pthread_self();
    std::thread sender([waiter, signo] {
      usleep(20000);
      pthread_kill(waiter, signo);
    });
    EXPECT_EQ(events.WaitForInput(), Wake::kSignal);
    sender.join();
    EXPECT_EQ(events.StopSignal(), signo);
    // The signal stays noted: every later wait returns at once.
    EXPECT_EQ(events.WaitForKey(), Wake::kSignal);
  }
}

TEST_F(PosixEventsTest, OtherSignalsDoNotEndTheWait) {
  struct sigaction usr {
  }, old{};
  usr.sa_handler = [](int) {};
  sigemptyset(&usr.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &usr, &old), 0);
  {
    PosixEvents events = Make();
    const pthread_t waiter = pthread_self();
    std::thread sender([this, waiter] {
      usleep(20000);
      pthread_kill(waiter, SIGUSR1);  // poll fails with EINTR and waits again
      usleep(20000);
      serial.Put('$');
    });
    EXPECT_EQ(events.WaitForInput(), Wake::kInput);
    EXPECT_TRUE(Readable(serial.Reader())) << "returned before the byte came";
    sender.join();
    EXPECT_EQ(events.StopSignal(), 0);
  }
  sigaction(SIGUSR1, &old, nullptr);
}

// A resize, Ctrl-Z and the return from a stop reach the terminal's hook
// and end the wait, so that the keyboard is read; they end nothing.
TEST_F(PosixEventsTest, TerminalSignalsReachTheirHookAndEndTheWait) {
  struct Case {
    int signo;
    bool resized, stopRequested, resumed;
    const char* legend;
  };
  const Case cases[] = {
      {SIGWINCH, true, false, false, "resize"},
      {SIGTSTP, false, true, false, "Ctrl-Z"},
      {SIGCONT, false, false, true, "back from a stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PosixEvents events = Make();
    int calls = 0;
    platform::Signals::Events seen;
    events.WhenTerminalSignalled([&](const platform::Signals::Events& e) {
      ++calls;
      seen = e;
    });
    const pthread_t waiter = pthread_self();
    std::thread sender([waiter, &c] {
      usleep(20000);
      pthread_kill(waiter, c.signo);
    });
    EXPECT_EQ(events.WaitForInput(), Wake::kInput);
    sender.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.resized, c.resized);
    EXPECT_EQ(seen.stopRequested, c.stopRequested);
    EXPECT_EQ(seen.resumed, c.resumed);
    EXPECT_EQ(events.StopSignal(), 0);
  }
}

// Gone with the object: every disposition is back as it was.
TEST_F(PosixEventsTest, TheDispositionsBeforeComeBack) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
  struct sigaction before {
  }, old[std::size(signals)];
  before.sa_handler = [](int) {};
  sigemptyset(&before.sa_mask);
  for (std::size_t i = 0; i < std::size(signals); ++i)
    ASSERT_EQ(sigaction(signals[i], &before, &old[i]), 0);
  { PosixEvents events = Make(); }
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    SCOPED_TRACE(strsignal(signals[i]));
    struct sigaction now {};
    sigaction(signals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
    sigaction(signals[i], &old[i], nullptr);
  }
}

TEST_F(PosixEventsTest, BrokenPipesAndFileLimitsDoNotKill) {
  struct sigaction act {};
  {
    PosixEvents events(
        terminal.Reader(), [] { return -1; }, [] { return false; });
    for (int signo : {SIGPIPE, SIGXFSZ}) {
      SCOPED_TRACE(signo);
      sigaction(signo, nullptr, &act);
      EXPECT_EQ(act.sa_handler, SIG_IGN);
    }
    // A write to a pipe nobody reads fails instead of ending the process.
    Pipe orphan;
    close(orphan.fds[0]);
    orphan.fds[0] = -1;
    char c = 'x';
    EXPECT_EQ(write(orphan.fds[1], &c, 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  sigaction(SIGPIPE, nullptr, &act);
  EXPECT_EQ(act.sa_handler, SIG_DFL);
}

TEST_F(PosixEventsTest, ATerminalThatHangsUpCountsAsSighup) {
  PosixEvents events(
      terminal.Reader(), [] { return -1; }, [] { return false; });
  terminal.CloseWriter();
  EXPECT_EQ(events.WaitForInput(), Wake::kSignal);
  EXPECT_EQ(events.StopSignal(), SIGHUP);
}

TEST_F(PosixEventsTest, OnlyOneAtATime) {
  PosixEvents events(
      terminal.Reader(), [] { return -1; }, [] { return false; });
  EXPECT_THROW(PosixEvents(
                   terminal.Reader(), [] { return -1; }, [] { return false; }),
               std::logic_error);
}

}  // namespace
