// Waiting for keys, received bytes and signals: poll on pipes standing in for
// the terminal and the serial port.
#include "platform/posix/posix_events.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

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
  void ByteTheWaitBlocksFor(PosixEvents& events, char byte) {
    std::thread sender([this, byte] {
      usleep(10000);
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

// While the line is busy but slow (the port woke the last wait and its last
// read brought a few bytes) the wait lets more bytes gather before it looks
// at the port again; a key, a signal or a burst never waits.
TEST_F(PosixEventsTest, ABusyLineGathersBytesButKeysAndFullReadsDoNotWait) {
  using Clock = std::chrono::steady_clock;
  PosixEvents events = MakeGathering();
  const auto elapsedMs = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  };
  char c;
  // A byte that the wait had to block for: the line is slower than the reader.
  const auto byteLater = [this](char byte) {
    return std::thread([this, byte] {
      usleep(10000);
      serial.Put(byte);
    });
  };
  std::thread sender = byteLater('$');
  ASSERT_EQ(events.WaitForInput(), Wake::kInput);
  sender.join();
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  serial.Put('G');
  auto start = Clock::now();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_GE(elapsedMs(start), platform::kGatherTimeMs - 5) << "did not let bytes gather";
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  // A key during the gathering ends it at once, and says so.
  serial.Put('P');
  std::thread typist([this] {
    usleep(5000);
    terminal.Put('k');
  });
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_TRUE(Readable(terminal.Reader())) << "returned before the key came";
  typist.join();
  ASSERT_EQ(read(terminal.Reader(), &c, 1), 1);
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  // A read of a burst's worth: nothing to gather.
  sender = byteLater('$');
  ASSERT_EQ(events.WaitForInput(), Wake::kInput);
  sender.join();
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);
  lastRead = platform::TtySerialPort::kBlockBytes;
  serial.Put('R');
  start = Clock::now();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_LT(elapsedMs(start), platform::kGatherTimeMs) << "held back a burst";
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  // Bytes that were there before the wait began: the program is the slower
  // one, so nothing to gather either.
  lastRead = 1;
  serial.Put('$');
  ASSERT_EQ(events.WaitForInput(), Wake::kInput);
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);
  serial.Put('B');
  start = Clock::now();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_LT(elapsedMs(start), platform::kGatherTimeMs) << "held back bytes that were waiting";
}

// Which reads start a gathering and which go on with it: right after a wait
// that blocked for the port only a read of a few bytes starts one; after a
// gathering any read that brought bytes, but fewer than a burst's, goes on (a
// receiver at 115200 baud brings about 600 bytes in 50 ms). A terminal
// device hands on 4095 bytes a read at the most.
TEST_F(PosixEventsTest, WhichReadsStartAGatheringAndWhichGoOnWithIt) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t kFull = 4095;
  struct Case {
    std::size_t first, second;  // what the reads after the blocking wait brought
    bool gathersFirst, gathersSecond;
    const char* legend;
  };
  const Case cases[] = {
      {1, 1, true, true, "a slow line"},
      {1, 600, true, true, "a faster receiver: hundreds after a gathering"},
      {600, 600, false, false, "hundreds right after a blocking wait: a burst begins"},
      {1, 2400, true, true, "100 times the line rate after a gathering"},
      {1, kFull, true, false, "a full read after a gathering: a burst"},
      {1, 0, true, false, "nothing after a gathering: the line went quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    lastRead = 1;
    PosixEvents events = MakeGathering();
    ByteTheWaitBlocksFor(events, '$');
    for (const auto& [read, gathers] :
         {std::pair{c.first, c.gathersFirst}, std::pair{c.second, c.gathersSecond}}) {
      lastRead = read;
      serial.Put('x');
      const auto start = Clock::now();
      EXPECT_EQ(events.WaitForInput(), Wake::kInput);
      const auto took = Clock::now() - start;
      if (gathers)
        EXPECT_GE(took, std::chrono::milliseconds(platform::kGatherTimeMs - 5));
      else
        EXPECT_LT(took, std::chrono::milliseconds(platform::kGatherTimeMs));
      char byte;
      ASSERT_EQ(::read(serial.Reader(), &byte, 1), 1);
    }
  }
}

// A gathering that ran out returns without a look at the port: the port's
// read then finds what came, or nothing. Once a read found nothing the line
// is quiet, and the wait blocks with no timeout until the next byte.
TEST_F(PosixEventsTest, AfterAGatheringThePortIsReadAndAQuietLineBlocksAgain) {
  using Clock = std::chrono::steady_clock;
  PosixEvents events = MakeGathering();
  int shown = 0;
  events.WhenIdle([&shown] { ++shown; });
  ByteTheWaitBlocksFor(events, '$');

  // The line paused: the gathering still runs out, and says input may wait
  // on the port but no key.
  auto start = Clock::now();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(platform::kGatherTimeMs - 5));
  EXPECT_FALSE(events.KeysMayWait());
  EXPECT_FALSE(Readable(serial.Reader()));

  // The port's read found nothing: the next wait blocks until a byte comes,
  // however long, having brought the screen up to date first.
  lastRead = 0;
  const int shownBefore = shown;
  constexpr auto kPause = std::chrono::milliseconds(4 * platform::kGatherTimeMs);
  std::thread sender([this, kPause] {
    std::this_thread::sleep_for(kPause);
    serial.Put('G');
  });
  start = Clock::now();
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_GE(Clock::now() - start, kPause - std::chrono::milliseconds(5));
  sender.join();
  EXPECT_TRUE(Readable(serial.Reader())) << "returned before the byte came";
  EXPECT_GT(shown, shownBefore);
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
  PosixEvents events = Make();
  int shown = 0;
  events.WhenIdle([&shown] { ++shown; });
  char c;
  std::thread sender([this] {
    usleep(10000);
    serial.Put('$');
  });
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  sender.join();
  EXPECT_EQ(shown, 1) << "blocked without bringing the screen up to date";
  ASSERT_EQ(read(serial.Reader(), &c, 1), 1);

  // A burst: input is there at every wait.
  serial.Put('G');
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(shown, 1) << "brought up to date although the wait did not block";
  usleep((platform::kLongestUnshownMs + 5) * 1000);
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(shown, 2) << "a long burst left the screen behind";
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

std::atomic<int> gResizes{0};

TEST_F(PosixEventsTest, ResizeWakesAndReachesTheHandlerBefore) {
  struct sigaction before {
  }, old{};
  before.sa_handler = [](int) { ++gResizes; };
  sigemptyset(&before.sa_mask);
  ASSERT_EQ(sigaction(SIGWINCH, &before, &old), 0);
  {
    PosixEvents events = Make();
    raise(SIGWINCH);
    EXPECT_EQ(events.WaitForInput(), Wake::kInput);
    EXPECT_EQ(gResizes, 1);
    EXPECT_EQ(events.StopSignal(), 0);
  }
  // Gone with the object: the handler before is back.
  struct sigaction now {};
  sigaction(SIGWINCH, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
  sigaction(SIGWINCH, &old, nullptr);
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
