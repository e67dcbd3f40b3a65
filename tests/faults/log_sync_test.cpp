// The log and the disk, watched from outside the running program with
// strace: every record is on disk (fsync returned 0) before the program
// reads the serial line again, and the screen shows a fix while its record
// still waits on a slow disk (strace holds each fsync back for a while).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using faults::FaultMonitor;
using faults::Launch;

constexpr const char* kStrace = "/usr/bin/strace";

// Whether strace can trace a program here (it needs ptrace).
bool StraceWorks() {
  return ::access(kStrace, X_OK) == 0 &&
         std::system("/usr/bin/strace -o /dev/null /bin/true >/dev/null 2>&1") == 0;
}

// The monitor under strace, writing its trace to `trace`. The leak checker
// cannot run under ptrace, so it is left out.
Launch Traced(const std::string& trace, std::vector<std::string> options) {
  Launch launch;
  launch.wrapper = {kStrace, "-f", "-qq", "-y", "-o", trace};
  for (auto& o : options) launch.wrapper.push_back(std::move(o));
  launch.wrapper.push_back("--");
  const char* asan = std::getenv("ASAN_OPTIONS");
  launch.extraEnv.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                            "detect_leaks=0");
  return launch;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The call a trace line shows, without the process number: "write(5</...".
std::string CallOf(const std::string& line) {
  const auto space = line.find(' ');
  return space == std::string::npos ? line : line.substr(line.find_first_not_of(' ', space));
}

bool Starts(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

TEST(LogSyncTest, EveryRecordIsOnDiskBeforeTheSerialLineIsReadAgain) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or cannot trace here";
  testing_support::TempDir traceDir;
  const std::string trace = (traceDir.path() / "trace").string();
  FaultMonitor m(Traced(trace, {"-e", "trace=read,write,fsync,fdatasync,sync_file_range"}));
  m.StartOnSerial();
  const auto sentences = faults::FixSentences(24);
  // One at a time and in bursts, so that reads hold one record or several.
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(m.Send(sentences[i]));
    ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  }
  ASSERT_TRUE(m.Send(faults::Joined(sentences, 8, 24)));
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(faults::EndWithEscape(m), "");
  ASSERT_EQ(m.LogFile(), m.Model().Log());

  const std::string log = "FILEOUT.TXT>";
  const std::string serial = "<" + m.Serial().SlavePath() + ">";
  int writes = 0, syncs = 0, unsynced = 0, serialReads = 0;
  std::ostringstream early;  // serial reads while a record was not on disk
  for (const std::string& line : Lines(trace)) {
    const std::string call = CallOf(line);
    if (Starts(call, "write(") && call.find(log) != std::string::npos) {
      ++writes;
      ++unsynced;
    } else if (Starts(call, "fsync(") && call.find(log) != std::string::npos) {
      if (call.size() >= 4 && call.compare(call.size() - 4, 4, " = 0") == 0) {
        ++syncs;
        unsynced = 0;
      }
    } else if (Starts(call, "read(") && call.find(serial) != std::string::npos) {
      ++serialReads;
      if (unsynced > 0) early << call.substr(0, 60) << "\n";
    }
  }
  EXPECT_EQ(writes, 24) << "one write per record";
  EXPECT_EQ(syncs, 24) << "one fsync per record";
  EXPECT_EQ(unsynced, 0) << "a record never reached the disk";
  EXPECT_GE(serialReads, 9);
  EXPECT_EQ(early.str(), "") << "the serial line was read before the last record was on disk";
}

TEST(LogSyncTest, TheScreenShowsAFixWhileItsRecordWaitsOnTheDisk) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or cannot trace here";
  // Every fsync takes this long, as on a busy disk or a slow card; the fix
  // must be on screen well before.
  constexpr auto kSlowSync = std::chrono::milliseconds(4000);
  constexpr auto kSoonEnough = std::chrono::milliseconds(2500);
  testing_support::TempDir traceDir;
  const std::string trace = (traceDir.path() / "trace").string();
  const std::string delay =
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(kSlowSync).count());
  FaultMonitor m(Traced(trace, {"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=" + delay}));
  m.StartOnSerial();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.Send(faults::FixSentence(1)));
  EXPECT_EQ(m.WaitForScreen(10, 17, kSoonEnough), "") << m.Screen().Dump();
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_LT(shown - sent, kSlowSync) << "the fix appeared only after its record's fsync";
  ASSERT_TRUE(m.Sync()) << m.Screen().Dump();
  EXPECT_EQ(m.WaitForScreen(), "");
  EXPECT_EQ(faults::EndWithEscape(m), "");
  EXPECT_EQ(m.LogFile(), m.Model().Log());
}

}  // namespace
