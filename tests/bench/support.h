// What every part of the system benchmark shares: the options, reading a
// process's use from /proc, starting helper programs, the receiver's output
// (from nmeasim), feeding a serial line at the line rate, and the table's rows.
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "monitor.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2e::Millis;

// Characters a second on a 4800-baud 8N1 line.
inline constexpr double kLineRate = 480.0;
// The line's bytes go out in chunks of this size, 60 a second, as a UART
// FIFO or a USB adapter hands them on.
inline constexpr std::size_t kLineChunk = 8;
// A full repaint of the 80x25 screen: one byte a cell, not counting any
// cursor movement, so the least such a repaint could take.
inline constexpr double kFullRepaintBytes = 80.0 * 25.0;

struct Options {
  int runs = 3;
  double idleSeconds = 10;
  double lineSeconds = 60;
  double fastSeconds = 20;  // each fast line's measured window
  double warmSeconds = 3;
  double straceSeconds = 10;
  double burstMegabytes = 32;
  long records = 10000;
  long sentences = 1000000;
  int fixes = 30;  // latency samples: fixes, and presses of F2
  std::string coreCsv;
  // Comma-separated parts to run (idle,line,fast,burst,saving,latency,memory); all when empty.
  std::string only;
  bool Runs(const std::string& part) const {
    return only.empty() || ("," + only + ",").find("," + part + ",") != std::string::npos;
  }
};

[[noreturn]] void Fail(const std::string& what);

double Seconds(Clock::duration d);
double Median(std::vector<double> v);
// The nearest-rank percentile (0 to 100) of the values.
double Percentile(std::vector<double> v, double percent);

std::string ReadProc(const fs::path& path);
// The number after "name:" at the start of a line of a /proc status-like
// text; -1 when absent.
long Field(const std::string& text, const std::string& name);

// What a process has used so far.
struct Usage {
  double cpuNs = 0;  // run time, every thread
  long wakeUps = 0;  // voluntary context switches, every thread
  long hwmKb = 0;    // VmHWM
  long rchar = 0;    // bytes read
};
Usage ReadUsage(pid_t pid);

// A program's path from PATH; empty when there is none.
std::string FindProgram(const std::string& name);
// Starts argv with the given file actions; returns its pid.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions);
void Reap(pid_t pid);
// strace -c -f attached to each pid, writing its summary into dir/<index>;
// returns once every one traces.
std::vector<pid_t> AttachStrace(const std::string& strace, const std::vector<pid_t>& pids,
                                const fs::path& dir);
// The calls counted by an `strace -c` summary, and each call's name with
// its count divided by `per` (seconds, for a rate).
std::pair<long, std::string> ParseStraceSummary(const std::string& text, double per = 1);

// cat reading the line's slave into /dev/null, started and blocked in its
// first read.
pid_t StartCat(const e2e::SerialPty& line);
void StopCat(pid_t pid);

// Reads what each program wrote to its terminal, waiting up to `each` for
// output on each one.
void PumpAll(const std::vector<e2e::TerminalSession*>& sessions, Millis each);

// The monitor, started on its serial line, prompt answered, waiting.
std::unique_ptr<e2e::Monitor> StartedMonitor();

// Receiver output from nmeasim (the project's simulated receiver), as fast as
// it makes it, from a fixed start time: each second GPRMC with a valid fix,
// GPGGA, GPGSA, and three GPGSV every fifth.
struct Stream {
  std::string bytes;
  long sentences = 0;
};
// The bursts of `seconds` simulated seconds.
Stream ReceiverSeconds(long seconds);
// At least `bytes` bytes, cut after a whole sentence.
Stream ReceiverOutput(std::size_t bytes);

// A serial line fed on an absolute schedule from the moment Start() is
// called: `chunk` bytes at a time, `rate` bytes a second (by default the
// 4800-baud line rate in kLineChunk-byte chunks).
class LineSchedule {
 public:
  explicit LineSchedule(double rate = kLineRate, std::size_t chunk = kLineChunk)
      : chunk_(chunk), tick_(static_cast<double>(chunk) / rate) {}
  void Start();
  // Sleeps until the next chunk is due and returns how many bytes are due
  // then, in all.
  std::size_t NextDue();
  // When the next chunk is due.
  Clock::time_point NextTime() const;
  // Ticks so far.
  long Ticks() const { return ticks_; }

 private:
  std::size_t chunk_;
  double tick_;  // seconds between chunks
  timespec start_{};
  Clock::time_point startClock_{};
  long ticks_ = 0;
};

// Writes stream[sent, due) to fd without waiting; a full line keeps the rest
// for later. Returns the new count sent.
std::size_t FeedUpTo(int fd, const std::string& stream, std::size_t sent, std::size_t due);

// The table.
std::string Fmt(const char* format, double v);
void Row(const std::string& figure, const std::string& value, const std::string& reference,
         const std::string& ratio, const std::string& target);

// The parts, each printing its rows.
void ReportIdle(const Options& o);
void ReportLineRate(const Options& o);
void ReportFastLines(const Options& o);
void ReportBursts(const Options& o);
void ReportSaving(const Options& o);
void ReportLatency(const Options& o);
void ReportMemory(const Options& o);

}  // namespace bench
