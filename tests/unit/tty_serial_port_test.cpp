// The termios serial port on real pseudo-terminal pairs: the test writes on the
// master side what a receiver would send, the port under test opens the slave.
#include "platform/posix/tty_serial_port.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/options.h"
#include "platform/device_error.h"
#include "platform/open_request.h"
#include "platform/posix/device_lookup.h"
#include "platform/posix/port_names.h"
#include "platform/posix/serial_settings.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/unique_fd.h"
#include "support/test_support.h"

namespace {

using platform::DeviceError;
using platform::TtySerialPort;
using Clock = std::chrono::steady_clock;

// Goes after "com" and a device path to make an answer for OpenPort. With these handshake options
// the line comes up with CLOCAL set and CRTSCTS clear, so no modem signal is needed, which a
// pseudo-terminal could not give.
constexpr std::string_view kSettings = ":4800,n,8,1,rs,cd0,ds0,cs0";
// The longest a wait may last, in milliseconds. The waits end as soon as what they wait for has
// come, so only a failing test takes this long.
constexpr int kWaitMs = 5000;

// The message of the DeviceError that f throws, or "" when it throws none.
template <typename F>
std::string DeviceErrorOf(F&& f) {
  // Only DeviceError is caught; an exception of another type goes on to the test framework and
  // fails the test.
  try {
    f();
  } catch (const DeviceError& e) {
    return e.what();
  }
  return "";
}

// The code of the DeviceError that f throws; "no failure" (an empty code of
// a category of its own) when it throws none.
template <typename F>
std::error_code DeviceErrorCodeOf(F&& f) {
  try {
    f();
  } catch (const DeviceError& e) {
    return e.code();
  }
  // A plain std::error_code{} would not do here: a DeviceError can itself carry an empty code, as
  // for an unsupported speed. A code of the future category equals neither that nor a system
  // error, so "did not throw" stays distinct.
  return std::make_error_code(std::future_errc::no_state);
}

// A pseudo-terminal pair. The test keeps a descriptor of the slave so that the
// pair lives, and reads the slave's settings through it.
class PtyPair {
 public:
  // Opens both ends and hands them to their owners. Both are close-on-exec, so a program started
  // by a test does not inherit them, and the master does not block, so a write to a full queue
  // returns and the test can go on to read.
  PtyPair() {
    char name[64];
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    master_.Reset(master);
    slave_.Reset(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path_ = name;
  }
  const std::string& Path() const { return path_; }
  // For a slave at /dev/pts/5 this gives "com/dev/pts/5:4800,n,8,1,rs,cd0,ds0,cs0".
  std::string OpenText() const { return "com" + path_ + std::string(kSettings); }
  int Master() const { return master_.Get(); }
  int Slave() const { return slave_.Get(); }
  // Settings belong to the terminal, not to a descriptor, so this shows what the port under test
  // set through its own. When tcgetattr() fails, the expectation is recorded and the zeroed
  // structure comes back.
  termios SlaveSettings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_.Get(), &t), 0) << std::strerror(errno);
    return t;
  }
  // To the slave side this is the line hanging up. Master() gives no usable descriptor afterwards.
  void CloseMaster() { master_.Reset(); }

 private:
  platform::UniqueFd master_;
  platform::UniqueFd slave_;
  std::string path_;
};

// Waits until the port has input or the deadline passes.
bool WaitPending(TtySerialPort& port, Clock::time_point deadline) {
  // The port is asked before poll(), because bytes it has already read into its buffer no longer
  // make the descriptor readable. A DeviceError from InputPending, such as a hang-up, passes
  // through to the caller.
  while (!port.InputPending()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Besides ending the wait, this keeps a negative timeout from poll(), which would take it as
    // "wait for ever".
    if (left <= 0) return false;
    pollfd p{port.Fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

// Sends bytes on the master while reading them back through the port, so that
// neither side's queue has to hold everything. Returns what the port read.
std::string Transfer(PtyPair& pty, TtySerialPort& port, const std::string& bytes) {
  std::string received;
  std::size_t sent = 0;
  bool sawBuffered = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  // Each round writes what the master takes, reads all the port has, then sleeps until either side
  // can go on. The deadline ends the loop when bytes are lost.
  while (received.size() < bytes.size() && Clock::now() < deadline) {
    if (sent < bytes.size()) {
      const ssize_t n = ::write(pty.Master(), bytes.data() + sent, bytes.size() - sent);
      // The master does not block, so a write may take only a part or fail because the queue is
      // full; what is left is offered again in the next round.
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    while (port.InputPending()) {
      received.push_back(port.ReadChar());
      // Looked at after ReadChar, so it is true only when further bytes of the same block are
      // still held by the port.
      sawBuffered = sawBuffered || port.Buffered();
    }
    // The master is watched only while something is left to send. It is writable nearly all the
    // time, so watching it longer would make poll() return at once and the loop spin.
    pollfd p[2] = {{port.Fd(), POLLIN, 0}, {pty.Master(), POLLOUT, 0}};
    ::poll(p, sent < bytes.size() ? 2 : 1, 50);
  }
  // Bursts come in blocks: after one byte, the rest of a block is buffered.
  EXPECT_TRUE(sawBuffered || bytes.size() < 2);
  // After a timeout this is shorter than what was sent, and the caller's comparison shows what is
  // missing.
  return received;
}

TEST(TtySerialPortTest, OpensRawAt4800EightNoneOne) {
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  ASSERT_TRUE(port.IsOpen());
  EXPECT_GE(port.Fd(), 0);
  EXPECT_EQ(port.DevicePath(), pty.Path());

  // Read through the test's own descriptor, so the checks see the terminal's state and not what
  // the port believes it has set.
  const termios t = pty.SlaveSettings();
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  // Raw: no line editing, echo, signals, translation or flow control.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // With VTIME at 0 no read is held up by the terminal's timer.
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(TtySerialPortTest, AppliesOtherLineSettingsAndHandshakes) {
  // A pseudo-terminal keeps the speed, stop bits, odd parity and the handshake
  // bits it is given, but always forces CS8 and clears PARENB; the data bits
  // and the parity enable cannot be seen here.
  struct Case {
    const char* settings;
    speed_t speed;
    tcflag_t set;    // cflag bits that must be on
    tcflag_t clear;  // cflag bits that must be off
  };
  // The last two rows differ only in the handshake options: without them the port turns CRTSCTS on
  // and CLOCAL off, with rs,cd0,ds0,cs0 the other way round. Even and odd parity are told apart by
  // PARODD alone.
  const Case cases[] = {
      {":9600,e,7,2,cd0,cs0", B9600, CSTOPB | CLOCAL, PARODD | CRTSCTS},
      {":115200,o,8,1,cd0,cs0", B115200, PARODD | CLOCAL, CSTOPB | CRTSCTS},
      {":4800,n,8,1", B4800, CRTSCTS, CLOCAL | PARODD | CSTOPB},
      {":4800,n,8,1,rs,cd0,ds0,cs0", B4800, CLOCAL, CRTSCTS | PARODD | CSTOPB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    PtyPair pty;
    TtySerialPort port;
    port.OpenPort("com" + pty.Path() + c.settings);
    const termios t = pty.SlaveSettings();
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    // Compared with the whole mask, since a test for "not zero" would pass with one of two bits
    // on, such as CLOCAL without CSTOPB in the first row.
    EXPECT_EQ(t.c_cflag & c.set, c.set);
    EXPECT_EQ(t.c_cflag & c.clear, 0u);
  }
}

// Whether this system's pseudo-terminals keep `speed` once it is set on them
// with the C library's calls alone: qemu-user (7.2) carries the speeds of
// termios up to 460800 baud between the program and the kernel, and the
// others come back as 0.
bool SystemKeepsSpeed(speed_t speed) {
  // A pair of its own and no TtySerialPort: the answer must not depend on the code under test, or
  // a fault there would turn into a skipped test.
  PtyPair pty;
  termios t = pty.SlaveSettings();
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
      ::tcsetattr(pty.Slave(), TCSANOW, &t) != 0)
    return false;
  // Reading back is needed because tcsetattr() reports success when it could carry out any of the
  // changes, not only when it made them all.
  const termios back = pty.SlaveSettings();
  return ::cfgetispeed(&back) == speed && ::cfgetospeed(&back) == speed;
}

// Every rate the command line takes sets the line to it, input and output.
class StandardSpeedTest : public ::testing::TestWithParam<long> {};

// Runs once for each entry of app::kStandardSpeeds, so a rate added to that table is tested
// without a change here.
TEST_P(StandardSpeedTest, IsSetOnTheLine) {
  const long baud = GetParam();
  const speed_t speed = platform::SpeedFor(baud);
  // In termios B0 means "hang up" and is no line speed, so a rate that came out as B0 could not be
  // tested any further.
  ASSERT_NE(speed, static_cast<speed_t>(B0));
  if (!SystemKeepsSpeed(speed))
    GTEST_SKIP() << "this system's pseudo-terminals do not keep " << baud
                 << " baud even when set with tcsetattr() alone (qemu-user carries speeds up to "
                    "460800 baud only)";
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort("com" + pty.Path() + ":" + std::to_string(baud) + ",n,8,1,rs,cd0,ds0,cs0");
  const termios t = pty.SlaveSettings();
  EXPECT_EQ(::cfgetispeed(&t), speed);
  EXPECT_EQ(::cfgetospeed(&t), speed);
}

INSTANTIATE_TEST_SUITE_P(Speeds, StandardSpeedTest, ::testing::ValuesIn(app::kStandardSpeeds),
                         [](const ::testing::TestParamInfo<long>& info) {
                           // Names each test after its rate, so 9600 ends in "/9600". The
                           // framework wants these names unique, so no rate may stand in the table
                           // twice.
                           return std::to_string(info.param);
                         });

// The hunt for a receiver's speed changes the line without closing it:
// the new speed in both directions, the rest of the settings as they were,
// and what came at the old speed gone.
TEST(TtySerialPortTest, SetSpeedChangesTheLineAndDropsWhatCameBefore) {
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  const termios before = pty.SlaveSettings();
  // WaitPending makes the port read at least part of these bytes into its own buffer. The first
  // SetSpeed therefore has to empty that buffer as well as the device's queue. The later rounds
  // start with nothing waiting.
  ASSERT_EQ(::write(pty.Master(), "at 4800", 7), 7);
  ASSERT_TRUE(WaitPending(port, Clock::now() + std::chrono::milliseconds(kWaitMs)));
  // Collects the speeds this system cannot show, so that the others are still checked; the skip is
  // reported only at the end.
  std::string unkept;
  for (const long baud : {9600L, 115200L, 921600L, 4800L}) {
    SCOPED_TRACE(baud);
    if (!SystemKeepsSpeed(platform::SpeedFor(baud))) {
      unkept += " " + std::to_string(baud);
      continue;
    }
    port.SetSpeed(baud);
    const termios t = pty.SlaveSettings();
    EXPECT_EQ(::cfgetispeed(&t), platform::SpeedFor(baud));
    EXPECT_EQ(::cfgetospeed(&t), platform::SpeedFor(baud));
    // On Linux the speed bits are part of c_cflag, so they are masked out before the rest is
    // compared with the settings from before the first change.
    EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD),
              before.c_cflag & ~static_cast<tcflag_t>(CBAUD));
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
    EXPECT_FALSE(port.InputPending()) << "bytes of the old speed are dropped";
  }
  EXPECT_EQ(Transfer(pty, port, "$GPRMC\r\n"), "$GPRMC\r\n") << "and the new ones read";
  // A rate the port cannot set and a port that is closed are both refused with a DeviceError.
  EXPECT_THROW(port.SetSpeed(14400), platform::DeviceError);
  port.ClosePort();
  EXPECT_THROW(port.SetSpeed(9600), platform::DeviceError);
  if (!unkept.empty())
    GTEST_SKIP() << "the other speeds checked; not" << unkept
                 << ", which this system's pseudo-terminals do not keep (qemu-user carries speeds "
                    "up to 460800 baud only)";
}

TEST(TtySerialPortTest, ClosePortPutsTheSettingsBack) {
  PtyPair pty;
  // Taken before the port touches the terminal; ClosePort must bring back exactly these flags.
  const termios before = pty.SlaveSettings();
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a new pseudo-terminal starts in canonical mode";
  {
    TtySerialPort port;
    port.OpenPort(pty.OpenText());
    // Shows that the open did change the settings. Without it the comparison below would also pass
    // for a port that never set anything.
    ASSERT_EQ(pty.SlaveSettings().c_lflag & ICANON, 0u);
    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Fd(), -1);
  }
  const termios after = pty.SlaveSettings();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(TtySerialPortTest, NothingPendingWhileTheLineIsQuiet) {
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  // InputPending throws when the line is lost, so these calls also show that silence is not taken
  // for an end of file.
  EXPECT_FALSE(port.InputPending());
  EXPECT_FALSE(port.Buffered());
  EXPECT_FALSE(port.InputPending()) << "a second look finds nothing either, and no hang-up";
}

TEST(TtySerialPortTest, DropsInputThatWaitedBeforeTheOpen) {
  PtyPair pty;
  // The newline matters: the slave is still in canonical mode here, where poll() reports input
  // only once a whole line has come.
  ASSERT_EQ(::write(pty.Master(), "stale\n", 6), 6);
  pollfd p{pty.Slave(), POLLIN, 0};
  // The bytes must be in the slave's queue before the open. If they came in later, they would
  // count as new input and the test would fail by chance.
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1) << "the stale line reached the slave";
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  EXPECT_FALSE(port.InputPending());
  EXPECT_EQ(Transfer(pty, port, "$GPRMC\r\n"), "$GPRMC\r\n");
}

TEST(TtySerialPortTest, DeliversEveryByteValueInOrder) {
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  // 48 rounds of 256 make 12288 bytes, three blocks of 4096. Each round starts one value higher
  // than the last, so the byte 4096 places on differs by 16 and a lost or repeated block shows as
  // a mismatch.
  std::string bytes;
  // Several times the 4096-byte block, each byte value at every offset modulo 256.
  for (int round = 0; round < 48; ++round)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b + round) & 0xFF));
  const std::string received = Transfer(pty, port, bytes);
  // Must hold before the loop, which indexes received up to the length of bytes.
  ASSERT_EQ(received.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(received[i]), static_cast<unsigned char>(bytes[i]))
        << "at byte " << i;
  EXPECT_FALSE(port.InputPending());
}

TEST(TtySerialPortTest, ArmsTheNotificationForItsOwnNumber) {
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  // The notification is tied to the number PortNumber gives for this device's path; the next
  // number up is refused with a DeviceError.
  const auto number = platform::PortNumber(pty.Path());
  int runs = 0;
  port.ArmDataNotification(number, [&] {
    while (port.InputPending()) port.ReadChar();
    ++runs;
  });
  EXPECT_THROW(port.ArmDataNotification(static_cast<std::int16_t>(number + 1), [] {}), DeviceError);
  ASSERT_EQ(::write(pty.Master(), "x", 1), 1);
  // The handler does not run by itself when data comes. The owner of the port waits on Fd() and
  // then calls DispatchNotification, which has run the handler by the time it returns.
  pollfd p{port.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
  port.DispatchNotification();
  EXPECT_EQ(runs, 1);
}

TEST(TtySerialPortTest, EachRunOfTheHandlerTakesOneBlockSoARunEnds) {
  // A receiver that never pauses must not keep the handler running for ever:
  // each run serves what one read() brought, the next run the next block.
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  std::size_t received = 0;
  // The number of bytes each run of the handler served. Inside a run InputPending turns false at
  // the end of the block, even when the device holds more.
  std::vector<std::size_t> perRun;
  port.ArmDataNotification(platform::PortNumber(pty.Path()), [&] {
    std::size_t n = 0;
    while (port.InputPending()) {
      port.ReadChar();
      ++n;
    }
    perRun.push_back(n);
    received += n;
  });
  // At no more than 4096 bytes a run, 12000 bytes need at least three runs, for instance 4096,
  // 4096 and 3808. That is where the lower bound of 3 below comes from.
  const std::string bytes(12000, 'x');
  std::size_t written = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (received < bytes.size() && Clock::now() < deadline) {
    if (written < bytes.size()) {
      const ssize_t n = ::write(pty.Master(), bytes.data() + written, bytes.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    pollfd p{port.Fd(), POLLIN, 0};
    // The handler runs only when the descriptor is readable; the 100 ms limit lets the loop offer
    // the rest of the bytes again when nothing came.
    if (::poll(&p, 1, 100) == 1) port.DispatchNotification();
  }
  EXPECT_EQ(received, bytes.size());
  ASSERT_GE(perRun.size(), 3u);
  for (std::size_t n : perRun) EXPECT_LE(n, 4096u);
  // Outside a run nothing is held back.
  ASSERT_EQ(::write(pty.Master(), "abc", 3), 3);
  pollfd p{port.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
  // If the limit of the last run were still in force, this would be false although three bytes
  // wait.
  EXPECT_TRUE(port.InputPending());
}

TEST(TtySerialPortTest, SecondOpenOfTheSamePortSaysItIsInUse) {
  PtyPair pty;
  TtySerialPort first;
  first.OpenPort(pty.OpenText());
  TtySerialPort second;
  EXPECT_EQ(DeviceErrorOf([&] { second.OpenPort(pty.OpenText()); }),
            "cannot open serial port " + pty.Path() + ": it is in use by another program");
  EXPECT_FALSE(second.IsOpen());
  // The failed attempt took nothing from the first holder.
  EXPECT_EQ(Transfer(pty, first, "$GPGGA\r\n"), "$GPGGA\r\n");
  // Each helper makes an attempt of its own, so the error code is checked with another port object
  // than the message was.
  TtySerialPort third;
  EXPECT_EQ(DeviceErrorCodeOf([&] { third.OpenPort(pty.OpenText()); }),
            std::errc::device_or_resource_busy);
  // Once the first lets go, the port can be opened again.
  first.ClosePort();
  // The object whose open failed before is used again: a failed open leaves nothing in it that
  // stops a later one.
  EXPECT_EQ(DeviceErrorOf([&] { second.OpenPort(pty.OpenText()); }), "");
  EXPECT_TRUE(second.IsOpen());
}

TEST(TtySerialPortTest, OpenFailuresNameTheDeviceAndTheReason) {
  testing_support::TempDir dir;
  const std::string missing = (dir.path() / "ttyGPS7").string();
  const std::string plain = (dir.path() / "plain-file").string();
  testing_support::WriteFile(plain, "not a terminal");
  struct Case {
    const char* legend;
    std::string openText;
    std::string message;  // the whole message, or the pieces it must hold
    bool exact;
  };
  // The dots count towards the 120 characters: 117 x and 3 dots, or a slash, 116 p and 3 dots. The
  // "com" in front of the first quotation is not counted.
  const Case cases[] = {
      // Followed by the serial devices present (tests below).
      {"missing device", "com" + missing + std::string(kSettings),
       "cannot open serial port " + missing + ": No such file or directory\n", false},
      {"not a terminal", "com" + plain + std::string(kSettings),
       "cannot open serial port " + plain + ": it is not a serial device", true},
      {"empty answer", "com" + std::string(kSettings), std::string(platform::kPortAnswersHelp),
       false},
      {"port 0", "com0" + std::string(kSettings), std::string(platform::kPortAnswersHelp), false},
      {"text naming no port", "com12ab" + std::string(kSettings), "\"12ab\" names no port", false},
      // A 100 KB paste is quoted cut to 120 characters, both times.
      {"a long paste naming no port", "com" + std::string(100000, 'x') + std::string(kSettings),
       "cannot open serial port com" + std::string(117, 'x') + "...: \"" + std::string(117, 'x') +
           "...\" names no port; " + std::string(platform::kPortAnswersHelp),
       true},
      {"a long path", "com/" + std::string(100000, 'p') + std::string(kSettings),
       "cannot open serial port /" + std::string(116, 'p') + "...: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    TtySerialPort port;
    const std::string message = DeviceErrorOf([&] { port.OpenPort(c.openText); });
    // The whole text is compared only where it is the same on every machine. The message for a
    // missing device goes on with the serial devices found there, so only its beginning is looked
    // for.
    if (c.exact) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_FALSE(port.IsOpen());
  }
}

// What the user typed reaches the message in the terminal's characters, and
// no byte of it reaches the terminal as a control.
TEST(TtySerialPortTest, MessagesShowTheAnswerInTheLocalesCharacters) {
  // Copied into a string, because a later setlocale() call may overwrite the text the returned
  // pointer leads to.
  const std::string saved = ::setlocale(LC_ALL, nullptr);
  if (::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  TtySerialPort port;
  const std::string help(platform::kPortAnswersHelp);
  const std::string accents =
      DeviceErrorOf([&] { port.OpenPort("com\x85\x85" + std::string(kSettings)); });
  const std::string escape =
      DeviceErrorOf([&] { port.OpenPort("com/dev/\x1B[2J" + std::string(kSettings)); });
  ::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(accents,
            "cannot open serial port com\u00E0\u00E0: \"\u00E0\u00E0\" names no port; " + help);
  EXPECT_EQ(escape.rfind("cannot open serial port /dev/\\u001b[2J: No such file or directory\n", 0),
            0u)
      << escape;
}

// A simulator keeps its own end of a pseudo-terminal open, and so may other
// programs: for a pseudo-terminal nobody is reported as another user.
TEST(TtySerialPortTest, APseudoTerminalHasNoOtherUsers) {
  PtyPair pty;
  // The child is a real second process with the slave as its standard input. The copy dup2() makes
  // is not close-on-exec and so stays open in sleep. If the exec fails, _exit() keeps the child
  // from running on into the tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pty.Slave(), STDIN_FILENO);
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  // Asked while the child still lives. The child is killed and reaped before the result is
  // checked, so a failure leaves no process behind.
  const std::vector<std::string> users = port.OtherUsers();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(users, std::vector<std::string>{});
}

TEST(TtySerialPortTest, UnsupportedSpeedFailsAndLeavesThePortFree) {
  PtyPair pty;
  TtySerialPort port;
  // 4801 is no speed termios knows. The message has to name both the speed and the device.
  const std::string message =
      DeviceErrorOf([&] { port.OpenPort("com" + pty.Path() + ":4801,n,8,1"); });
  EXPECT_NE(message.find("4801 baud"), std::string::npos) << message;
  EXPECT_NE(message.find(pty.Path()), std::string::npos) << message;
  EXPECT_FALSE(port.IsOpen());
  // A new pair starts in canonical mode, so ICANON still being on shows that the refusal came
  // before any setting was changed.
  EXPECT_NE(pty.SlaveSettings().c_lflag & ICANON, 0u) << "settings untouched";
  EXPECT_EQ(DeviceErrorOf([&] { port.OpenPort(pty.OpenText()); }), "") << "not left locked";
}

TEST(TtySerialPortTest, MasterClosingIsAHangUp) {
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  pty.CloseMaster();
  const std::string expected = "serial port " + pty.Path() + " hung up";
  std::string message;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  // The hang-up may take a moment to reach the slave. Each attempt waits 50 ms at most, and an
  // empty message means that none has been reported yet.
  while (message.empty() && Clock::now() < deadline) {
    message =
        DeviceErrorOf([&] { WaitPending(port, Clock::now() + std::chrono::milliseconds(50)); });
  }
  EXPECT_EQ(message, expected);
  // Closing a port whose device is gone is quiet.
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
}

TEST(TtySerialPortTest, BytesBeforeAHangUpAreStillDelivered) {
  PtyPair pty;
  TtySerialPort port;
  port.OpenPort(pty.OpenText());
  ASSERT_EQ(::write(pty.Master(), "$GP", 3), 3);
  // Has the port take bytes in while the master is still open, so that when the hang-up comes
  // there is input it has yet to serve.
  ASSERT_TRUE(WaitPending(port, Clock::now() + std::chrono::milliseconds(kWaitMs)));
  pty.CloseMaster();
  std::string received;
  // The loop inside should end with the exception for the hang-up. If the deadline ended it
  // instead, message would be empty and the last check would fail.
  const std::string message = DeviceErrorOf([&] {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (WaitPending(port, deadline)) received.push_back(port.ReadChar());
  });
  EXPECT_EQ(received, "$GP");
  EXPECT_EQ(message, "serial port " + pty.Path() + " hung up");
}

// On the way out the port serves what it had read and what the device held
// when told, and nothing that came after, even with more waiting.
TEST(TtySerialPortTest, KeepToWhatWaitsServesWhatTheDeviceHeldAndNoMore) {
  struct Case {
    const char* legend;
    std::size_t inBuffer;  // read from the device before, still unserved
    std::size_t queued;    // in the device's queue when told
  } cases[] = {
      {"nothing anywhere", 0, 0},
      {"the buffer's rest only", 700, 0},
      {"the queue only", 0, 2500},
      {"both", 300, 3000},
  };
  // Waits until the device's queue holds `count` bytes.
  const auto queueHolds = [](const PtyPair& pty, std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    // Stays -1 if the ioctl never succeeds; as an unsigned number that matches none of the counts
    // asked for, so the result is then false.
    int queued = -1;
    // FIONREAD gives the number of bytes the slave could read now. Waiting for the exact count
    // matters because what is written on the master may reach the slave's queue a little later.
    while ((::ioctl(pty.Slave(), FIONREAD, &queued) != 0 ||
            static_cast<std::size_t>(queued) != count) &&
           Clock::now() < deadline) {
      pollfd p{pty.Slave(), POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return static_cast<std::size_t>(queued) == count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PtyPair pty;
    TtySerialPort port;
    port.OpenPort(pty.OpenText());
    std::string expected;
    if (c.inBuffer > 0) {
      // One byte more than the case asks for, because ReadChar takes one. For 700, the port reads
      // 701 in one block, serves 1 and has 700 left in its buffer.
      const std::string first(c.inBuffer + 1, 'a');
      ASSERT_EQ(::write(pty.Master(), first.data(), first.size()),
                static_cast<ssize_t>(first.size()));
      ASSERT_TRUE(queueHolds(pty, first.size()));
      ASSERT_TRUE(port.InputPending());
      // The whole first write must have come in with a single read, or the buffer would not hold
      // the number of bytes the case names.
      ASSERT_EQ(port.Waiting().size(), first.size());
      port.ReadChar();
      expected = first.substr(1);
    }
    const std::string queued(c.queued, 'q'), later(400, 'l');
    ASSERT_EQ(::write(pty.Master(), queued.data(), queued.size()),
              static_cast<ssize_t>(queued.size()));
    ASSERT_TRUE(queueHolds(pty, queued.size()));
    // Fixes the limit at this moment: what is left in the buffer plus what the queue holds. In the
    // last case that is 300 + 3000 = 3300 bytes.
    port.KeepToWhatWaits();
    ASSERT_EQ(::write(pty.Master(), later.data(), later.size()),
              static_cast<ssize_t>(later.size()));
    // The earlier bytes are still counted here, so KeepToWhatWaits has read none of them. In the
    // last case 3400 wait, fewer than a block of 4096, so an ordinary read would bring the later
    // 400 along too.
    ASSERT_TRUE(queueHolds(pty, queued.size() + later.size()));
    expected += queued;
    std::string served;
    while (port.InputPending()) served.push_back(port.ReadChar());
    EXPECT_EQ(served.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of characters; the
    // sizes checked before tell how far off it was.
    EXPECT_TRUE(served == expected);
    EXPECT_TRUE(queueHolds(pty, later.size())) << "what came later stays unread";
  }
}

TEST(TtySerialPortTest, ReopeningClosesTheEarlierPort) {
  PtyPair a, b;
  TtySerialPort port;
  port.OpenPort(a.OpenText());
  port.OpenPort(b.OpenText());
  EXPECT_EQ(port.DevicePath(), b.Path());
  TtySerialPort other;
  // A second port can open a only if the first released it when it went on to b.
  EXPECT_EQ(DeviceErrorOf([&] { other.OpenPort(a.OpenText()); }), "") << "a was let go";
}

// --- Through the system-call seam ----------------------------------------------

namespace sys = platform::sys;

// A table that passes open, read and close on to the system unless told
// otherwise, and keeps count of the descriptors it opened and not closed.
struct Injected {
  struct Read {
    ssize_t result;  // kPass: the system's read
    int err;
  };
  // A real read() returns -1 or a count of 0 or more, so -2 cannot be mistaken for a result.
  static constexpr ssize_t kPass = -2;
  // Results handed out from the front, one for each read. The state is static because the lambdas
  // in the table capture nothing, so one Injected at a time can be in use.
  static inline std::deque<Read> reads;
  static inline int openInterruptions = 0;
  static inline int openError = 0;  // when not 0, every open fails with it
  static inline std::set<int> open;

  // Starts from the system's own table, so each call not replaced below still reaches the system.
  static sys::Table Table() {
    sys::Table t = sys::Real();
    t.open = [](const char* path, int flags, mode_t mode) {
      // Counts down, so 2 makes two opens fail with EINTR and lets the third through. openError,
      // by contrast, stays in force until it is changed.
      if (openInterruptions > 0) {
        --openInterruptions;
        errno = EINTR;
        return -1;
      }
      if (openError != 0) {
        errno = openError;
        return -1;
      }
      const int fd = sys::Real().open(path, flags, mode);
      // Only descriptors really opened are counted; the made-up failures above return before this.
      if (fd >= 0) open.insert(fd);
      return fd;
    };
    t.read = [](int fd, void* buffer, size_t count) -> ssize_t {
      // With nothing queued, or kPass in front, the system reads. A kPass entry is used up by that
      // one read.
      if (reads.empty() || reads.front().result == kPass) {
        if (!reads.empty()) reads.pop_front();
        return sys::Real().read(fd, buffer, count);
      }
      const Read r = reads.front();
      reads.pop_front();
      errno = r.err;
      return r.result;
    };
    t.close = [](int fd) {
      // For a descriptor opened before this object existed, the erase finds nothing and changes
      // nothing; the close still goes to the system.
      open.erase(fd);
      return sys::Real().close(fd);
    };
    return t;
  }
  // The static members outlive each object, so what an earlier test left in them is cleared here.
  // Tests must set their values after the construction, or they are lost.
  Injected() : scope_(Table()) {
    reads.clear();
    openInterruptions = 0;
    openError = 0;
    open.clear();
  }

 private:
  sys::ScopedSystemCalls scope_;
};

TEST(TtySerialPortSeamTest, ReadsAreRetriedOnEintrAndEagainIsNoInput) {
  PtyPair pty;
  TtySerialPort port;
  Injected calls;
  // The open has to be tried three times: two fail with EINTR, the third reaches the system.
  calls.openInterruptions = 2;
  port.OpenPort(pty.OpenText());
  ASSERT_TRUE(port.IsOpen()) << "an interrupted open is tried again";
  ASSERT_EQ(::write(pty.Master(), "$GP", 3), 3);
  pollfd p{port.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);

  // Input waits, but the read says there is none.
  Injected::reads = {{-1, EAGAIN}};
  // EAGAIN must count as "no input", neither as a failure nor as a hang-up. The made-up result
  // took the place of the system's read, so the three bytes are still in the queue for the next
  // step.
  EXPECT_FALSE(port.InputPending());
  // Two interruptions, then the read that brings it.
  Injected::reads = {{-1, EINTR}, {-1, EINTR}, {Injected::kPass, 0}};
  ASSERT_TRUE(port.InputPending());
  EXPECT_TRUE(Injected::reads.empty()) << "every interrupted read was tried again";
  EXPECT_EQ(std::string(port.Waiting()), "$GP");
  // Closed by hand because calls was declared after port and so ends first; the destructor's close
  // would come too late to be counted.
  port.ClosePort();
  EXPECT_TRUE(Injected::open.empty()) << "the port's descriptor was closed through the seam";
}

TEST(TtySerialPortSeamTest, EndOfFileAndEioAreAHangUpOtherErrorsSayWhat) {
  struct Case {
    const char* legend;
    Injected::Read read;
    std::string message;
    int code;
    bool lost;  // a PortLost
  };
  PtyPair pty;
  const std::string hungUp = "serial port " + pty.Path() + " hung up";
  const Case cases[] = {
      {"end of file", {0, 0}, hungUp, EIO, true},
      {"EIO", {-1, EIO}, hungUp, EIO, true},
      {"EINTR then EIO", {-1, EINTR}, hungUp, EIO, true},
      {"another error",
       {-1, EBADF},
       "cannot read serial port " + pty.Path() + ": " + std::strerror(EBADF),
       EBADF,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    TtySerialPort port;
    port.OpenPort(pty.OpenText());
    // Made after the open, so that the queued results are met by InputPending and not by anything
    // OpenPort does.
    Injected calls;
    Injected::reads = {c.read};
    // An interrupted read is tried again, so that row needs a second result; without it the retry
    // would go to the real terminal.
    if (c.read.err == EINTR) Injected::reads.push_back({-1, EIO});
    try {
      port.InputPending();
      ADD_FAILURE() << "no failure";
    } catch (const DeviceError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.code(), std::error_code(c.code, std::generic_category()));
      // Callers can tell a lost port from another read error by the exception's type. An end of
      // file counts as lost and gets the code EIO, although read() reported no error.
      EXPECT_EQ(dynamic_cast<const platform::PortLost*>(&e) != nullptr, c.lost);
    }
  }
}

TEST(TtySerialPortSeamTest, EveryFailedOpenClosesItsDescriptor) {
  PtyPair pty, held;
  // Opened before any Injected exists, so the holder's descriptor is not among those counted
  // below.
  TtySerialPort holder;
  holder.OpenPort(held.OpenText());
  testing_support::TempDir dir;
  const std::string plain = (dir.path() / "plain").string();
  testing_support::WriteFile(plain, "");
  struct Case {
    const char* legend;
    std::string openText;
    std::error_code code;  // why it failed
  };
  const Case cases[] = {
      {"no serial device", "com" + plain + std::string(kSettings),
       std::make_error_code(std::errc::inappropriate_io_control_operation)},
      {"held by another program", held.OpenText(),
       std::make_error_code(std::errc::device_or_resource_busy)},
      // No system error: the speed is refused before the system is asked.
      {"speed not supported", "com" + pty.Path() + ":4801,n,8,1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // Declared before port and so destroyed after it: the table is in place for all of the port's
    // life.
    Injected calls;
    TtySerialPort port;
    // The row for the unsupported speed expects an empty code. That still proves a failure, since
    // DeviceErrorCodeOf gives a code of another category when nothing is thrown.
    EXPECT_EQ(DeviceErrorCodeOf([&] { port.OpenPort(c.openText); }), c.code);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(Injected::open.empty()) << "a half-opened descriptor was left open";
  }
  EXPECT_EQ(Transfer(held, holder, "$GPRMC\r\n"), "$GPRMC\r\n") << "the holder kept its port";
}

TEST(TtySerialPortSeamTest, OpenFailuresExplainWhatToDo) {
  testing_support::TempDir root;
  // The port is given a root directory and looks for names under its "dev", so "ACM0" finds this
  // plain file whatever devices the machine has.
  const auto dev = root.path() / "dev";
  std::filesystem::create_directories(dev);
  testing_support::WriteFile(dev / "ttyACM0", "");
  ASSERT_EQ(::chmod((dev / "ttyACM0").c_str(), 0600), 0);
  const std::string device = (dev / "ttyACM0").string();
  const std::string failure = "cannot open serial port " + device + ": ";
  // The list shows the path as the user knows it, without the test's root, and the shorter answer
  // that names the same device.
  const std::string present = "serial devices present: /dev/ttyACM0 (answer ACM0)";
  // The expected advice is built from the file's real owner and mode, so the permission row holds
  // whichever user runs the test.
  const auto access = platform::AccessOf(device);
  ASSERT_TRUE(access.has_value());
  struct Case {
    const char* legend;
    int err;
    std::string message;
  };
  // The devices present are listed only where another device may be the remedy, for EIO and
  // ENODEV. EACCES brings advice on permissions, EBUSY a wording of its own, and EMFILE just the
  // system's text.
  const Case cases[] = {
      {"no port behind the node (a ttyS without a UART)", EIO,
       failure + std::strerror(EIO) + "\n" + present},
      {"no such device", ENODEV, failure + std::strerror(ENODEV) + "\n" + present},
      {"permission", EACCES,
       failure + std::strerror(EACCES) + "; " + platform::PermissionAdvice(*access)},
      {"held exclusively by another program", EBUSY, failure + "it is in use by another program"},
      {"anything else says what", EMFILE, failure + std::strerror(EMFILE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Injected calls;
    Injected::openError = c.err;
    TtySerialPort port(root.path().string());
    // Called twice below, once for the message and once for the code; openError stays set, so both
    // attempts fail alike.
    const auto open = [&] { port.OpenPort("comACM0" + std::string(kSettings)); };
    EXPECT_EQ(DeviceErrorOf(open), c.message);
    EXPECT_EQ(DeviceErrorCodeOf(open), std::error_code(c.err, std::generic_category()))
        << "the system's reason is kept";
  }
}

// --- Which devices are refused -------------------------------------------------

TEST(TtySerialPortTest, WhatIsNoTerminalIsNoSerialDevice) {
  testing_support::TempDir dir;
  const std::string plain = (dir.path() / "plain").string();
  testing_support::WriteFile(plain, "x");
  // Two character devices, a plain file and a directory get the same answer: being a character
  // device is not enough, it must be a terminal.
  for (const std::string& path :
       {std::string("/dev/urandom"), std::string("/dev/null"), plain, dir.path().string()}) {
    SCOPED_TRACE(path);
    TtySerialPort port;
    EXPECT_EQ(DeviceErrorOf([&] { port.OpenPort("com" + path + std::string(kSettings)); }),
              "cannot open serial port " + path + ": it is not a serial device");
    EXPECT_FALSE(port.IsOpen());
  }
}

// Puts fd in place of standard input until the end of the scope.
class StandardInputAs {
 public:
  // The initializer saves the old standard input before the body replaces it; in the other order
  // it would be lost.
  explicit StandardInputAs(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  // Puts standard input back first; saved_ is destroyed only after this body and so is still open
  // here.
  ~StandardInputAs() { ::dup2(saved_.Get(), STDIN_FILENO); }
  // A copy would put standard input back a second time, at a moment nobody expects.
  StandardInputAs(const StandardInputAs&) = delete;
  StandardInputAs& operator=(const StandardInputAs&) = delete;

 private:
  platform::UniqueFd saved_;
};

TEST(TtySerialPortTest, TheProgramsOwnTerminalIsRefusedWhateverPathLeadsToIt) {
  PtyPair pty;
  testing_support::TempDir dir;
  const std::string link = (dir.path() / "gps").string();
  std::filesystem::create_symlink(pty.Path(), link);
  const termios before = pty.SlaveSettings();
  // From here on the slave is the program's standard input. Declared after pty, so standard input
  // is put back before the pair is closed.
  StandardInputAs terminal(pty.Slave());
  // The same terminal by its own name, through a symbolic link and as /dev/stdin. Comparing path
  // texts would catch the first at best.
  for (const std::string& path : {pty.Path(), link, std::string("/dev/stdin")}) {
    SCOPED_TRACE(path);
    TtySerialPort port;
    const std::string message =
        DeviceErrorOf([&] { port.OpenPort("com" + path + std::string(kSettings)); });
    EXPECT_NE(message.find("cannot use " + path + " as the serial port"), std::string::npos)
        << message;
    EXPECT_NE(message.find("own terminal"), std::string::npos) << message;
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_EQ(pty.SlaveSettings().c_lflag, before.c_lflag) << "the terminal was not touched";
  // Another terminal is still a port.
  PtyPair other;
  // Standard input is still a pseudo-terminal here, so this shows that the refusal is for that one
  // terminal and not for all of its kind.
  TtySerialPort port;
  EXPECT_EQ(DeviceErrorOf([&] { port.OpenPort(other.OpenText()); }), "");
}

// --- Devices found by name -------------------------------------------------------

TEST(TtySerialPortTest, NamesFindDevicesUnderTheRootInAnyCase) {
  PtyPair pty;
  testing_support::TempDir root;
  std::filesystem::create_directories(root.path() / "dev");
  // The name found under the root leads to a real pseudo-terminal, so the port can be opened and
  // read and not only looked up.
  std::filesystem::create_symlink(pty.Path(), root.path() / "dev" / "ttyUSB0");
  // The name counts with or without "tty" and in upper or lower case. Each port is closed at the
  // end of its round, or the next open would find the device in use.
  for (const char* answer : {"USB0", "usb0", "ttyUSB0", "TTYusb0"}) {
    SCOPED_TRACE(answer);
    TtySerialPort port(root.path().string());
    port.OpenPort(std::string("com") + answer + std::string(kSettings));
    // The path reported is the one found under the root, with the device's own spelling; the link
    // is not replaced by its target.
    EXPECT_EQ(port.DevicePath(), (root.path() / "dev" / "ttyUSB0").string());
    EXPECT_EQ(Transfer(pty, port, "$GP\r\n"), "$GP\r\n");
  }
}

TEST(TtySerialPortTest, AMissingDeviceListsTheSerialDevicesPresent) {
  testing_support::TempDir root;
  const auto dev = root.path() / "dev";
  std::filesystem::create_directories(dev);
  {
    // Nothing is in "dev" yet, so the message ends with the text for an empty list of devices.
    TtySerialPort port(root.path().string());
    const std::string message =
        DeviceErrorOf([&] { port.OpenPort("comUSB0" + std::string(kSettings)); });
    EXPECT_EQ(message, "cannot open serial port " + (dev / "ttyUSB0").string() +
                           ": No such file or directory\n" + platform::PresentDevicesText({}));
  }
  testing_support::WriteFile(dev / "ttyACM0", "");
  testing_support::WriteFile(dev / "ttyS0", "");  // no UART known: not listed
  TtySerialPort port(root.path().string());
  // Port numbers count from 1 and the ttyS names from 0, so the answer "1" leads to ttyS0.
  const std::string message =
      DeviceErrorOf([&] { port.OpenPort("com1" + std::string(kSettings)); });
  EXPECT_EQ(message,
            "cannot open serial port " + (dev / "ttyS0").string() + ": it is not a serial device")
      << "a stand-in file is no terminal";
  const std::string missing =
      DeviceErrorOf([&] { port.OpenPort("comUSB0" + std::string(kSettings)); });
  EXPECT_NE(missing.find("\nserial devices present: /dev/ttyACM0 (answer ACM0)"), std::string::npos)
      << missing;
  // The file ttyS0 exists, yet a name in "dev" alone is not enough to be listed.
  EXPECT_EQ(missing.find("ttyS0"), std::string::npos) << missing;
}

}  // namespace
