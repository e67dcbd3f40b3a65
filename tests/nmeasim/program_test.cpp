// The nmeasim program itself: its command line, its replay, its pace on a
// pseudo-terminal, its default port, and --run on a terminal driven here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nmea_reader.h"
#include "sim_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using nmeasim_test::Background;
using nmeasim_test::ExpectRestored;
using nmeasim_test::PtyPair;
using nmeasim_test::ReadFor;
using nmeasim_test::RunToEnd;
using nmeasim_test::WriteScript;
using Args = std::vector<std::string>;

std::string Joined(const std::vector<nmeasim_test::Arrival>& arrivals) {
  std::string all;
  for (const auto& a : arrivals) all += a.bytes;
  return all;
}

// Gives fractional seconds, so intervals can be compared with EXPECT_NEAR or used as a divisor.
double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Each case must be refused while the command line is being read: status 2, a message on standard
// error that begins with the program's name and ends its line, and nothing on standard output.
TEST(Program, BadCommandLinesExitWithTwoAndSayWhy) {
  const std::vector<Args> cases = {
      {"--bogus"},
      {"--speed", "fast"},
      {"--rate", "-1"},
      {"--no-fix", "5:9"},
      {"--run"},
      {"--lat"},
      {"--loop"},
      {"--noise", "200"},
      {"positional"},
      {"--seed", "x"},
      {"--start", "noon"},
      {"--count", "-3"},
      {"--rate", "1e-300"},
      {"--crlf"},
      {"-x"},
      {"--fast", "--", "word"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const auto r = RunToEnd(args, 5s);
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the very start, so 0 means that err begins with the
    // prefix; a later match does not count.
    EXPECT_EQ(r.err.rfind("nmeasim: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.out, "");
  }
}

TEST(Program, HelpDescribesEveryOption) {
  const auto r = RunToEnd({"--help"}, 5s);
  EXPECT_EQ(r.status, 0);
  // Not every entry is an option: the monitor's prompt text and the figure 480 must appear in the
  // help as well.
  for (const char* option :
       {"--device", "--run",    "--lat",       "--lon",          "--speed",
        "--course", "--start",  "--replay",    "--loop",         "--crlf",
        "--count",  "--rate",   "--fast",      "--bad-checksum", "--no-fix",
        "--noise",  "--seed",   "--help",      "--version",      "Quale porta com usi",
        "480",      "--replug", "--unplugged", "--tcp",          "--udp"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Reads from fd until the other side hangs up (true) or the time is up.
bool HangsUp(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[512];
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits at most 20 ms at a time, so that the deadline is looked at again even when the port
    // stays silent.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) < 0) return false;
    // Tested before POLLIN: once the other side is gone the answer is known, and bytes still
    // unread do not matter.
    if (p.revents & (POLLHUP | POLLERR)) return true;
    if (p.revents & POLLIN) {
      // What is read is thrown away; only the way the reading ends counts. Linux reports a
      // pseudo-terminal whose master side has closed as EIO, other descriptors give 0 bytes. Any
      // other error, such as EAGAIN, goes round again until the deadline.
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno == EIO)) return true;
    }
  }
  return false;
}

// Where the link leads once it is there and leads elsewhere than `old`;
// empty when that does not happen in time.
std::string NewTarget(const std::filesystem::path& link, const std::string& old,
                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Between two ports the link may be missing. With ec that is an ordinary result and the loop
    // tries again; the overload without it would throw.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    // Three conditions together: the link can be read, it no longer leads to the old port, and the
    // port it names is there to be opened.
    if (!ec && target.string() != old && std::filesystem::exists(target)) return target.string();
    usleep(10000);
  }
  return {};
}

// Whatever comes from fd within the time, up to `want` bytes.
std::string ReadSome(int fd, std::size_t want, std::chrono::milliseconds timeout) {
  std::string got;
  // Arrivals are added whole, so the result can be longer than want: with want 1, a first arrival
  // of 80 bytes gives all 80.
  for (const auto& a : ReadFor(fd, timeout)) {
    got += a.bytes;
    if (got.size() >= want) break;
  }
  return got;
}

TEST(Program, ReplugHangsUpThePortAndMovesItsLinkToANewOne) {
  Background sim({"--fast", "--replug", "1", "--unplugged", "0.3"}, false);
  // The line feed shows that the path has been printed in full; without this wait the next line
  // could cut out only part of it.
  ASSERT_TRUE(sim.WaitFor("\n", 5s));
  // With --replug the path printed is that of a symbolic link. It stays the same throughout the
  // test while its target changes.
  const std::filesystem::path link = sim.output().substr(0, sim.output().find('\n'));
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << link;
  const std::string first = std::filesystem::read_symlink(link).string();
  EXPECT_EQ(first.rfind("/dev/pts/", 0), 0u) << first;

  std::string previous = first;
  // Two rounds, so that the second starts from a port that itself came from a replug. previous
  // moves on each time, otherwise NewTarget would accept the port of the round before.
  for (int replug = 0; replug < 2; ++replug) {
    // O_NOCTTY keeps the simulated port from becoming the test's controlling terminal, whose
    // hang-up would send the test a SIGHUP.
    const int fd = open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << link << ": " << std::strerror(errno);
    EXPECT_NE(ReadSome(fd, 1, 3s).find('$'), std::string::npos) << "the port sends";
    EXPECT_TRUE(HangsUp(fd, 5s)) << "the replug hangs the port up";
    close(fd);
    const std::string next = NewTarget(link, previous, 5s);
    ASSERT_FALSE(next.empty()) << "the link never led to a new port";
    EXPECT_EQ(next.rfind("/dev/pts/", 0), 0u) << next;
    previous = next;
  }
  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.Wait(5s), 0);
  // symlink_status looks at the link itself. exists(link) alone would follow it and also be false
  // for a link left behind with its target gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_FALSE(std::filesystem::exists(link.parent_path())) << "its folder is removed too";
}

TEST(Program, VersionIsTheProjectVersion) {
  const auto r = RunToEnd({"--version"}, 5s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("nmeasim ") + NMEASIM_EXPECTED_VERSION + "\n");
}

TEST(Program, ReplaySendsEveryCaptureByteForByte) {
  NMEAWATCH_REQUIRE_SAMPLES();
  const auto files = testing_support::SampleFiles();
  // With no files the loop below would check nothing and the test would pass.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto r = RunToEnd({"--replay", file.string(), "--fast", "--device", "-"}, 20s);
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both captures in full on a
    // difference.
    EXPECT_TRUE(r.out == testing_support::ReadFile(file)) << "replay differs from the capture";
  }
}

TEST(Program, ReplayCountGivesThatManyPasses) {
  NMEAWATCH_REQUIRE_SAMPLES();
  const auto file = testing_support::SampleFiles().front();
  const std::string capture = testing_support::ReadFile(file);
  const auto r =
      RunToEnd({"--replay", file.string(), "--fast", "--count", "3", "--device", "-"}, 10s);
  EXPECT_EQ(r.status, 0) << r.err;
  // The passes must join with nothing added or lost between them.
  EXPECT_TRUE(r.out == capture + capture + capture);
}

// A capture whose last line has no line end: --crlf ends it on every pass,
// or its last sentence would run into the first of the next pass.
TEST(Program, CrLfEndsTheLastLineOfEveryPass) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "no-final-line-feed.nmea";
  testing_support::WriteFile(file, "$GPGGA,1*00\n$GPRMC,2*00");
  // The 23 bytes of the file become 26 a pass: the line feed in the middle gains a carriage
  // return, and the last line, which has no end, gains both characters.
  const std::string pass = "$GPGGA,1*00\r\n$GPRMC,2*00\r\n";
  struct Case {
    const char* legend;
    Args options;
    int passes;
  };
  // The options go after the common ones. --loop alone sets no end, so -c3 bounds it; that case
  // also covers the short option with its value attached.
  for (const Case& c : {Case{"one pass", {}, 1}, Case{"--loop, three passes", {"--loop", "-c3"}, 3},
                        Case{"--count 2", {"--count", "2"}, 2}}) {
    SCOPED_TRACE(c.legend);
    Args args = {"--replay", file.string(), "--crlf", "--fast", "--device", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunToEnd(args, 10s);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (int i = 0; i < c.passes; ++i) expected += pass;
    EXPECT_EQ(r.out, expected);
  }
}

// Started with standard output closed, what is meant for it would vanish:
// that is a failure, said on standard error.
TEST(Program, AClosedStandardOutputIsAFailure) {
  // One case that sends sentences and two that only print text: all three must notice that their
  // output goes nowhere. The true passed to RunToEnd closes standard output.
  for (const Args& args :
       {Args{"--device", "-", "--fast", "--count", "1"}, Args{"--version"}, Args{"--help"}}) {
    SCOPED_TRACE(args.front());
    const auto r = RunToEnd(args, 5s, true);
    EXPECT_EQ(r.status, 1);
    // The system's text for EBADF, the error of a write to a closed descriptor. The whole of err
    // is compared, so a second message would fail the test too.
    EXPECT_EQ(r.err, "nmeasim: cannot write to standard output: Bad file descriptor\n");
  }
}

TEST(Program, AMissingCaptureFailsWithOneNamingIt) {
  // On standard output and on the simulated port: no port path is printed
  // for a run that cannot start.
  for (const Args& where : {Args{"--device", "-"}, Args{}}) {
    SCOPED_TRACE(where.empty() ? "simulated port" : "standard output");
    Args args = {"--replay", "no-such-capture.nmea", "--fast"};
    args.insert(args.end(), where.begin(), where.end());
    const auto r = RunToEnd(args, 5s);
    // Status 1 is for a run that failed; 2 is kept for a command line that is refused.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no-such-capture.nmea"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Program, ADeviceThatIsNoTerminalIsRefusedAsSuch) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "not-a-port";
  testing_support::WriteFile(file, "");
  // A plain file, and a character device that is still no terminal: checking only for a character
  // device would let /dev/null through.
  for (const std::string& path : {file.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const auto r = RunToEnd({"--device", path, "--count", "1", "--fast"}, 5s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path + ": it is not a terminal/serial device"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("hung up"), std::string::npos) << r.err;
  }
  // Only the plain file can show this; /dev/null keeps no trace of what is written to it.
  EXPECT_EQ(testing_support::ReadFile(file), "") << "nothing written to a plain file";
}

// Reads fd until what came holds text (true) or timeout (false).
bool ReadUntil(int fd, const std::string& text, std::chrono::milliseconds timeout,
               std::string* came) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looked at before any read, so text already in came succeeds at once. The search covers
  // everything gathered so far, so text split over several reads is found too.
  while (came->find(text) == std::string::npos) {
    // Cut to whole milliseconds: with less than one left the count is 0 and the time is up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout, or a poll interrupted by a signal, goes back to the top, where the deadline
    // decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    // Either an end or an error. came keeps what arrived before it, for the caller's message.
    if (n <= 0) return false;
    came->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// A capture read from a named pipe: nmeasim waits for its writer and for its
// bytes in its loop, where Ctrl-C, SIGTERM and SIGHUP end it, and sends what
// the writer writes until the writer closes the pipe.
TEST(Program, ReplayOfANamedPipeWaitsForItsWriterAndSignalsEndTheWait) {
  const std::string sentence =
      testing_support::Sentence("GPGGA,093000.00,4429.6940,N,01120.5560,E,1,08,0.9,54.0,M,,,");
  struct Case {
    const char* legend;
    bool writer;  // a writer opens the pipe and sends a sentence, then stays silent
    int sig;      // 0: the writer closes the pipe instead
  };
  const Case cases[] = {
      {"Ctrl-C before any writer came", false, SIGINT},
      {"SIGTERM before any writer came", false, SIGTERM},
      {"SIGHUP before any writer came", false, SIGHUP},
      {"Ctrl-C while the writer sends nothing", true, SIGINT},
      {"SIGTERM while the writer sends nothing", true, SIGTERM},
      {"the writer closes: the replay has ended", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    testing_support::TempDir dir;
    const auto fifo = dir.path() / "capture.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    Background sim({"--replay", fifo.string()}, false);
    // Opening a named pipe for reading normally blocks until a writer opens it. The path must come
    // although there is no writer yet.
    ASSERT_TRUE(sim.WaitFor("\n", 5s)) << "no port path: the pipe's open waits for a writer";
    const std::string path = sim.output().substr(0, sim.output().find('\n'));
    const int port = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0) << path;
    int writer = -1;
    if (c.writer) {
      // nmeasim holds the reading end, so this opens at once.
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0) << strerror(errno);
      // One write is enough: the pipe is empty and the sentence far shorter than its capacity, so
      // it goes in whole.
      ASSERT_EQ(write(writer, sentence.data(), sentence.size()),
                static_cast<ssize_t>(sentence.size()));
      std::string came;
      EXPECT_TRUE(ReadUntil(port, sentence, 5s, &came)) << "the port carried: " << came;
    }
    if (c.sig != 0) {
      kill(sim.pid(), c.sig);
    } else {
      // Closing the only writer gives nmeasim the end of its input. The -1 keeps the close after
      // the wait from closing the same number twice.
      close(writer);
      writer = -1;
    }
    // Being stopped by a signal is a normal end here, with status 0, unlike under --run, where the
    // program's own end is passed on.
    EXPECT_EQ(sim.Wait(5s), 0);
    // Closed only after the wait: while the writer is open there is no end of input, so it was the
    // signal that ended the replay.
    if (writer >= 0) close(writer);
    close(port);
  }
}

// Starts nmeasim with some of descriptors 0-2 closed and the others on
// /dev/null or the pipes returned; reads the port path from out or err.
struct Closed {
  // The caller must wait for this child and close out and err, the reading ends of its two pipes.
  pid_t pid;
  int out;
  int err;
};
Closed StartWithClosed(const std::vector<int>& closed) {
  int out[2], err[2];
  // With O_CLOEXEC the pipe ends themselves close at exec; the copies dup2 puts on 1 and 2 do not
  // carry the flag and stay open.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Closed last, after every dup2, so that the numbers are free when nmeasim starts. A new
    // descriptor takes the lowest free number, so without precautions its port could become 1 or 2
    // and receive its messages.
    for (int fd : closed) close(fd);
    const std::string program = nmeasim_test::SimulatorPath().string();
    execl(program.c_str(), program.c_str(), "--fast", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the test's own buffers and exit handlers alone,
    // and 126 fails the check for status 0 below.
    _exit(126);
  }
  // The parent must drop its writing ends, or the pipes would never reach their end when nmeasim
  // exits.
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

TEST(Program, ClosedStandardDescriptorsDoNotBecomeThePort) {
  struct Case {
    const char* legend;
    std::vector<int> closed;
  };
  for (const Case& c : {Case{"standard error closed", {2}}, Case{"standard output closed", {1}},
                        Case{"standard input and error closed", {0, 2}}}) {
    SCOPED_TRACE(c.legend);
    const Closed sim = StartWithClosed(c.closed);
    // The path: first line of standard output, or in the line on standard error.
    const bool fromOut = c.closed != std::vector<int>{1};
    const int from = fromOut ? sim.out : sim.err;
    std::string text;
    std::smatch m;
    bool found = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!found && std::chrono::steady_clock::now() < deadline) {
      const auto said = ReadFor(from, 100ms);
      text += Joined(said);
      // m holds iterators into text. The loop stops at the first match, so text does not change
      // while m is in use.
      found = std::regex_search(text, m, std::regex("/dev/pts/[0-9]+"));
    }
    EXPECT_TRUE(found) << text;
    if (found) {
      const int fd = open(m[0].str().c_str(), O_RDONLY | O_NOCTTY);
      ASSERT_GE(fd, 0);
      const std::string port = Joined(ReadFor(fd, 300ms));
      // Read on while it ends, so that it need not wait for a reader of its
      // last bytes.
      kill(sim.pid, SIGTERM);
      ReadFor(fd, 200ms);
      close(fd);
      const auto reading = nmeasim_test::ReadNmea(port);
      EXPECT_FALSE(reading.lines.empty());
      // The message is built only when the check fails, so front() is never called on an empty
      // list.
      EXPECT_TRUE(reading.problems.empty()) << reading.problems.front();
      EXPECT_EQ(port.find("nmeasim"), std::string::npos) << "a message went down the port";
      EXPECT_EQ(port.find("/dev/pts"), std::string::npos) << "the path went down the port";
    }
    // Needed when no path was found; otherwise it is a second signal. Until waitpid the pid
    // remains the child's even if it has ended, so no other process can be hit.
    kill(sim.pid, SIGTERM);
    int st = 0;
    waitpid(sim.pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    close(sim.out);
    close(sim.err);
  }
}

TEST(Program, CountStopsTheGeneratedStream) {
  const auto r = RunToEnd(
      {"--fast", "--count", "7", "--start", "2024-05-17T09:30:00", "--seed", "1", "--device", "-"},
      5s);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto reading = nmeasim_test::ReadNmea(r.out);
  EXPECT_TRUE(reading.problems.empty());
  int rmc = 0;
  // The comparison adds 1 for each GPRMC, the sentence that stands for one burst.
  for (const auto& l : reading.lines) rmc += l.fields[0] == "GPRMC";
  EXPECT_EQ(rmc, 7);
  // Seven bursts a second apart from 09:30:00 end at 09:30:06: the start itself counts as the
  // first.
  EXPECT_NE(r.out.find("$GPRMC,093006.00,A,"), std::string::npos);
}

// The pace on a pseudo-terminal: bytes a second, from the first byte on.
double MeasuredRate(const Args& args, std::chrono::milliseconds span, std::string* bytes) {
  PtyPair pty;
  Args all = args;
  all.insert(all.end(), {"--device", pty.slavePath()});
  Background sim(all, false);
  const auto arrivals = ReadFor(pty.master(), span);
  // A single arrival spans no time. The 0 returned falls below any lower limit the caller sets,
  // and bytes is left as it was.
  if (arrivals.size() < 2) return 0;
  // The first arrival only starts the clock and its bytes are not counted. With 8 bytes at 0, 16.7
  // and 33.3 ms, 16 bytes in 33.3 ms give 480 a second; counting all 24 would give 720.
  std::size_t after = 0;
  for (std::size_t i = 1; i < arrivals.size(); ++i) after += arrivals[i].bytes.size();
  *bytes = Joined(arrivals);
  return static_cast<double>(after) / Seconds(arrivals.back().when - arrivals.front().when);
}

TEST(Program, ReplayIsPacedAtTheLineRate) {
  NMEAWATCH_REQUIRE_SAMPLES();
  const auto file = *testing_support::SamplesDir() / "telit-he910.nmea";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "telit-he910.nmea is not among the samples";
  const std::string capture = testing_support::ReadFile(file);
  struct Case {
    double rate;
    std::chrono::milliseconds span;
  };
  for (const Case& c : {Case{1, 3000ms}, Case{4, 1500ms}}) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    std::string got;
    const double rate =
        MeasuredRate({"--replay", file.string(), "--rate", std::to_string(c.rate)}, c.span, &got);
    // 4800 baud at ten bits a character is 480 bytes a second. The limits leave about 8% either
    // way: 440 to 520 at rate 1, 1760 to 2080 at rate 4.
    EXPECT_GE(rate, 440 * c.rate);
    EXPECT_LE(rate, 520 * c.rate);
    RecordProperty("bytes_per_second_at_rate_" + std::to_string(static_cast<int>(c.rate)),
                   std::to_string(rate));
    // Only the beginning of the capture has gone out in the span, so got is compared with as many
    // bytes from its start.
    EXPECT_TRUE(capture.compare(0, got.size(), got) == 0) << "the wire carries the capture as is";
  }
}

TEST(Program, DefaultPortCarriesABurstEverySecondOnTheClock) {
  Background sim({}, false);
  ASSERT_TRUE(sim.WaitFor("\n", 5s)) << "no port path on standard output";
  const std::string path = sim.output().substr(0, sim.output().find('\n'));
  // The whole line must match: without --replug the path is the pseudo-terminal's own, not a link.
  ASSERT_TRUE(std::regex_match(path, std::regex("/dev/pts/[0-9]+"))) << path;
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;
  // Long enough to hold the start of at least two bursts a second apart, wherever in the second
  // the reading begins.
  const auto arrivals = ReadFor(fd, 2600ms);
  close(fd);
  const std::string all = Joined(arrivals);
  const auto reading = nmeasim_test::ReadNmea(all);
  EXPECT_TRUE(reading.problems.empty()) << reading.problems.front();

  // When each GPRMC began to arrive, and the time it gave.
  std::vector<std::chrono::steady_clock::time_point> starts;
  std::vector<std::string> times;
  std::size_t seen = 0;
  for (const auto& a : arrivals) {
    for (std::size_t p = a.bytes.find("$GPRMC"); p != std::string::npos;
         p = a.bytes.find("$GPRMC", p + 1))
      starts.push_back(a.when);
    seen += a.bytes.size();
  }
  for (const auto& l : reading.lines) {
    EXPECT_TRUE(l.checksumMatches) << l.body;
    if (l.fields[0] == "GPRMC") times.push_back(l.fields[1]);
  }
  ASSERT_GE(starts.size(), 2u);
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_NEAR(Seconds(starts[i] - starts[i - 1]), 1.0, 0.1) << "burst " << i;
  // The first time is the clock's, within a second and a half.
  ASSERT_FALSE(times.empty());
  std::tm now{};
  const std::time_t t = std::time(nullptr);
  // NMEA times are UTC, so the clock is taken in UTC and not in local time.
  gmtime_r(&t, &now);
  const int sent = std::stoi(times.front().substr(0, 2)) * 3600 +
                   std::stoi(times.front().substr(2, 2)) * 60 +
                   std::stoi(times.front().substr(4, 2));
  int clock = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
  // Adding a day before the remainder carries the difference over midnight: sent at 23:59:59
  // (86399) and read at 00:00:02 (2) gives 3. A time ahead of the clock comes out near 86400 and
  // fails.
  int diff = (clock - sent + 86400) % 86400;
  // The clock is read after the 2.6 seconds of listening, so that wait is part of the difference.
  EXPECT_LE(diff, 4) << "GPRMC time " << times.front();

  kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.Wait(5s), 0);
}

// A stand-in for the monitor: asks for the port like it, reads a line from
// the port and a key from the terminal, shows the window size, exits 7.
constexpr const char* kFakeMonitor = R"sh(#!/bin/sh
printf 'Quale porta com usi '
IFS= read -r port
printf 'port:%s\n' "$port"
IFS= read -r line < "$port"
printf 'line:%s\n' "$line"
printf 'size:%s\n' "$(stty size)"
IFS= read -r key
printf 'key:%s\n' "$key"
printf 'size:%s\n' "$(stty size)"
exit 7
)sh";

TEST(Program, RunTypesThePortAtThePromptAndPassesOnTheExitStatus) {
  testing_support::TempDir dir;
  const auto fake = WriteScript(dir, kFakeMonitor);
  Background sim({"--run", fake.string()}, true, dir.path(), 30, 100);
  // The script prints the size after the port and the line, so once it is there all three are in
  // the output.
  ASSERT_TRUE(sim.WaitFor("size:30 100", 8s)) << sim.output();
  std::smatch m;
  const std::string out = sim.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("port:(/dev/pts/[0-9]+)\r\n"))) << out;
  EXPECT_NE(m[1].str(), "");
  EXPECT_TRUE(std::regex_search(out, std::regex("line:\\$GP[A-Z]{3},[^\r\n]*\\*[0-9A-F]{2}\r")))
      << "the simulated stream runs meanwhile: " << out;

  // While the program runs the test's terminal is raw.
  termios during{};
  tcgetattr(sim.terminalSlave(), &during);
  // With these off, keys are neither held until Enter, nor echoed, nor turned into signals by this
  // terminal; they are left to the one the program runs on.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

  // Resized before the key is typed: the script asks for the size again only after its read
  // returns, so the new size must have been passed on by then.
  sim.Resize(40, 120);
  // Enter sends a carriage return, which has to reach the script as the line feed its read ends
  // at.
  sim.Type("x\r");
  ASSERT_TRUE(sim.WaitFor("size:40 120", 5s)) << sim.output();
  EXPECT_NE(sim.output().find("key:x\r\n"), std::string::npos);
  // The script's own exit status, which nmeasim must return as its own.
  EXPECT_EQ(sim.Wait(5s), 7);
  ExpectRestored(sim.terminalSlave());
}

TEST(Program, RunEndsWithTheProgramOnASignalAndRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    testing_support::TempDir dir;
    // The read never gets a line, so only the signal can end the script. It prints ready first, so
    // the signal is not sent before it runs.
    const auto fake = WriteScript(dir, "#!/bin/sh\nprintf 'ready\\n'\nread -r never\n");
    Background sim({"--run", fake.string()}, true, dir.path());
    ASSERT_TRUE(sim.WaitFor("ready", 5s)) << sim.output();
    kill(sim.pid(), sig);
    // The shell's convention for a program ended by a signal: 143 for SIGTERM, 130 for SIGINT, 129
    // for SIGHUP.
    EXPECT_EQ(sim.Wait(5s), 128 + sig) << "the program was ended by the signal passed on";
    ExpectRestored(sim.terminalSlave());
  }
}

TEST(Program, RunOfAMissingProgramExitsWith127) {
  testing_support::TempDir dir;
  Background sim({"--run", (dir.path() / "no-such-program").string()}, true, dir.path());
  // 127 is what a shell returns for a command it cannot find.
  EXPECT_EQ(sim.Wait(5s), 127);
  EXPECT_NE(sim.output().find("cannot run"), std::string::npos) << sim.output();
  // The terminal must be put back even when the program never started.
  ExpectRestored(sim.terminalSlave());
}

TEST(Program, RunShowsTheMonitorAValidFixAndEscapeEndsBoth) {
  const auto monitorPath = nmeasim_test::MonitorPath();
  if (!monitorPath) GTEST_SKIP() << "this build has no monitor (nmeawatch) yet";
  const auto monitor = *monitorPath;
  testing_support::TempDir dir;
  Background sim({"--run", monitor.string()}, true, dir.path());
  // The monitor shows a latitude only after its prompt was answered with the port and sentences
  // came through it, so this one text covers the whole path.
  EXPECT_TRUE(sim.WaitFor("Latitudine=", 10s)) << sim.output();
  sim.Type("\x1b");
  EXPECT_EQ(sim.Wait(5s), 0) << sim.output();
  // The monitor is started in dir, so its log, named without a folder, ends up there and goes away
  // with it.
  const auto log = dir.path() / "FILEOUT.TXT";
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(testing_support::ReadFile(log).rfind("GPRMC;", 0), 0u);
  ExpectRestored(sim.terminalSlave());
}

}  // namespace
