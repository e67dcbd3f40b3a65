// nmeasim --run with the monitor, whatever the pace, and with programs that
// do not read their terminal: nothing of the stream is lost before the
// monitor has opened its port, and no key held up stops nmeasim.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nmea_reader.h"
#include "sim_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using nmeasim_test::Background;
using nmeasim_test::ExpectRestored;
using nmeasim_test::WriteScript;
using testing_support::Sentence;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

int RecordsIn(const std::filesystem::path& dir) {
  const auto log = dir / "FILEOUT.TXT";
  if (!std::filesystem::exists(log)) return 0;
  const std::string text = testing_support::ReadFile(log);
  int n = 0;
  for (auto p = text.find("GPRMC;"); p != std::string::npos; p = text.find("GPRMC;", p + 1)) ++n;
  return n;
}

// Runs the monitor under nmeasim with args in dir until FILEOUT.TXT holds
// expected records (or the time is up), a little longer to see that no more
// come, then ends it with Escape; returns the records logged.
int RecordsLogged(const Args& args, const testing_support::TempDir& dir, int expected) {
  Args all = args;
  all.insert(all.end(), {"--run", nmeasim_test::MonitorPath()->string()});
  Background sim(all, true, dir.path());
  const auto deadline = Clock::now() + 10s;
  while (RecordsIn(dir.path()) < expected && Clock::now() < deadline && sim.Running())
    sim.WaitFor("\x01never\x02", 50ms);
  sim.WaitFor("\x01never\x02", 300ms);
  sim.Type("\x1b");
  EXPECT_EQ(sim.Wait(5s), 0) << sim.output();
  ExpectRestored(sim.terminalSlave());
  // The monitor has ended: the log is whole.
  return RecordsIn(dir.path());
}

// A capture of n fixes, each a GPRMC with status A and a GPGGA, with line
// ends lineEnd.
std::string Capture(int n, const std::string& lineEnd) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "0930%02d.00", i % 60);
    for (std::string s : {Sentence(std::string("GPRMC,") + time +
                                   ",A,4429.6940,N,01120.5560,E,005.0,045.0,170524,003.5,E,A"),
                          Sentence(std::string("GPGGA,") + time +
                                   ",4429.6940,N,01120.5560,E,1,08,0.9,54.0,M,46.9,M,,")}) {
      s.replace(s.size() - 2, 2, lineEnd);
      bytes += s;
    }
  }
  return bytes;
}

#define REQUIRE_MONITOR()                                                                      \
  do {                                                                                         \
    if (!nmeasim_test::MonitorPath()) GTEST_SKIP() << "this build has no monitor (nmeawatch)"; \
  } while (0)

TEST(Run, TheMonitorGetsEveryRecordWhateverThePace) {
  REQUIRE_MONITOR();
  testing_support::TempDir files;
  const auto many = files.path() / "many.nmea";
  const auto few = files.path() / "few.nmea";
  testing_support::WriteFile(many, Capture(40, "\r\n"));
  testing_support::WriteFile(few, Capture(4, "\r\n"));
  struct Case {
    const char* legend;
    Args args;
    int records;
  };
  const Case cases[] = {
      {"bursts as fast as the monitor reads", {"--fast", "--count", "30"}, 30},
      {"bursts at 20 times the line rate", {"--rate", "20", "--count", "12"}, 12},
      {"a capture as fast as the monitor reads", {"--replay", many.string(), "--fast"}, 40},
      {"a short capture at the line rate", {"--replay", few.string()}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    testing_support::TempDir dir;
    EXPECT_EQ(RecordsLogged(c.args, dir, c.records), c.records);
  }
}

TEST(Run, CrLfGivesTheRecordsOfCapturesWithOtherLineEnds) {
  REQUIRE_MONITOR();
  testing_support::TempDir files;
  struct Case {
    const char* legend;
    const char* lineEnd;
    bool crlf;
    int records;
  };
  const Case cases[] = {
      {"line feeds alone, as they are: transfer errors only", "\n", false, 0},
      {"line feeds alone, with --crlf", "\n", true, 6},
      {"CR CR LF, with --crlf", "\r\r\n", true, 6},
      {"CR LF already, with --crlf", "\r\n", true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto capture = files.path() / "capture.nmea";
    testing_support::WriteFile(capture, Capture(6, c.lineEnd));
    Args args = {"--replay", capture.string(), "--fast"};
    if (c.crlf) args.push_back("--crlf");
    testing_support::TempDir dir;
    EXPECT_EQ(RecordsLogged(args, dir, c.records), c.records);
  }
}

// The GPRMC sentences with status A and a good checksum of a capture whose
// line ends are made CR LF here.
int FixesIn(const std::string& capture) {
  const std::string crlf = std::regex_replace(capture, std::regex("\r*\n"), "\r\n");
  int n = 0;
  for (const auto& line : nmeasim_test::ReadNmea(crlf).lines)
    n += line.checksumMatches && line.fields[0] == "GPRMC" && line.fields.size() > 2 &&
         line.fields[2] == "A";
  return n;
}

TEST(Run, CrLfGivesTheRecordsOfRealCaptures) {
  REQUIRE_MONITOR();
  NMEAWATCH_REQUIRE_SAMPLES();
  for (const char* name : {"haicom-hi305n-sirf2.nmea", "telit-pls83w-crcrlf.nmea"}) {
    SCOPED_TRACE(name);
    const auto file = *testing_support::SamplesDir() / name;
    if (!std::filesystem::exists(file)) {
      ADD_FAILURE() << name << " is not among the samples";
      continue;
    }
    const int fixes = FixesIn(testing_support::ReadFile(file));
    EXPECT_GT(fixes, 0);
    testing_support::TempDir dir;
    EXPECT_EQ(RecordsLogged({"--replay", file.string(), "--fast", "--crlf"}, dir, fixes), fixes);
  }
}

// Lines of keys for a program that never reads them: far more than its
// terminal holds.
std::string Flood() {
  std::string keys;
  while (keys.size() < 160 * 1024) keys += std::string(79, 'k') + "\r";
  return keys;
}

TEST(Run, KeysTheProgramDoesNotReadNeverStopNmeasim) {
  struct Case {
    const char* legend;
    bool typeInterrupt;  // Ctrl-C typed, else SIGTERM sent to nmeasim
    int status;
  };
  const Case cases[] = {
      {"SIGTERM after the flood ends the program and nmeasim", false, 128 + SIGTERM},
      {"Ctrl-C after the flood interrupts the program", true, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    testing_support::TempDir dir;
    const auto fake = WriteScript(dir, "#!/bin/sh\nprintf 'ready\\n'\nexec sleep 60\n");
    Background sim({"--run", fake.string()}, true, dir.path());
    ASSERT_TRUE(sim.WaitFor("ready", 5s)) << sim.output();
    const std::string keys = Flood();
    EXPECT_EQ(sim.TypeFor(keys, 5s), keys.size()) << "nmeasim stopped reading the keys";
    if (c.typeInterrupt)
      sim.Type("\x03");
    else
      kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.Wait(5s), c.status);
    ExpectRestored(sim.terminalSlave());
  }
}

// Whether a process has ended (a zombie not yet reaped counts as ended).
bool Ended(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(stat)) return true;
  const std::string text = testing_support::ReadFile(stat);
  const auto close = text.rfind(')');
  return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

TEST(Run, AScreenTheTerminalDoesNotTakeNeverHoldsUpSignals) {
  testing_support::TempDir dir;
  const auto fake =
      WriteScript(dir, "#!/bin/sh\necho $$ > pid\nprintf 'ready\\n'\nexec yes screen-line\n");
  Background sim({"--run", fake.string()}, true, dir.path());
  ASSERT_TRUE(sim.WaitFor("ready", 5s)) << sim.output();
  const pid_t program = std::stoi(testing_support::ReadFile(dir.path() / "pid"));
  // The test's terminal is not read for a while: its output fills up.
  std::this_thread::sleep_for(500ms);
  kill(sim.pid(), SIGTERM);
  const auto deadline = Clock::now() + 5s;
  while (!Ended(program) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Ended(program)) << "the signal did not reach the program while the screen waited";
  EXPECT_EQ(sim.Wait(5s), 128 + SIGTERM);
  ExpectRestored(sim.terminalSlave());
}

TEST(Run, ASignalThatEndsNmeasimStillRestoresTheTerminal) {
  for (int sig : {SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    testing_support::TempDir dir;
    const auto fake = WriteScript(dir, "#!/bin/sh\nprintf 'ready\\n'\nexec sleep 60\n");
    Background sim({"--run", fake.string()}, true, dir.path());
    ASSERT_TRUE(sim.WaitFor("ready", 5s)) << sim.output();
    kill(sim.pid(), sig);
    EXPECT_EQ(sim.Wait(5s), 128 + sig) << "nmeasim ends by the signal, as without a handler";
    ExpectRestored(sim.terminalSlave());
  }
}

}  // namespace
