// The real program on pseudo-terminals, measured the way it runs in the field,
// beside programs that do the same job: gpsmon (gpsd's monitor, opening the
// device directly) at the line rate, and cat draining a pseudo-terminal into
// /dev/null (at the line rate and for bursts), the least any reader of the
// line can spend. Every program under measurement has its own serial
// pseudo-terminal; the monitor and gpsmon have their own terminal too, read
// through a terminal emulator.
//
// CPU time is the scheduler's run time of the process (/proc/PID/schedstat,
// nanoseconds, every thread), wake-ups are its voluntary context switches
// (each time it blocked and was woken again), memory is VmHWM. Each figure is
// the median of several runs; each ratio pairs two programs in the same run.
//
// Prints one Markdown table (and the machine it ran on). Not a test: run by
// scripts/bench. Options: --runs N, --idle-seconds S, --line-seconds S,
// --burst-mb M, --records N, --sentences N, --core CSV (Google Benchmark
// output of nmeawatch_core_bench to fold into the table), --only LIST (some
// of idle,line,burst,saving,memory).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "monitor.h"
#include "receiver_stream.h"
#include "support/test_support.h"

extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2e::Millis;

// Characters a second on a 4800-baud 8N1 line.
constexpr double kLineRate = 480.0;
// The line's bytes go out in chunks of this size, 60 a second, as a UART
// FIFO or a USB adapter hands them on.
constexpr std::size_t kLineChunk = 8;
// A full repaint of the 80x25 screen: one byte a cell, not counting any
// cursor movement, so the least such a repaint could take.
constexpr double kFullRepaintBytes = 80.0 * 25.0;

struct Options {
  int runs = 3;
  double idleSeconds = 10;
  double lineSeconds = 60;
  double warmSeconds = 3;
  double straceSeconds = 10;
  double burstMegabytes = 4;
  long records = 10000;
  long sentences = 1000000;
  std::string coreCsv;
  std::string only;  // comma-separated parts to run (idle,line,burst,saving,memory); all when empty
  bool Runs(const std::string& part) const {
    return only.empty() || ("," + only + ",").find("," + part + ",") != std::string::npos;
  }
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ReadProc(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number after "name:" at the start of a line of a /proc status-like
// text; -1 when absent.
long Field(const std::string& text, const std::string& name) {
  const std::string key = name + ":";
  std::size_t at = text.rfind(key, 0) == 0 ? 0 : text.find("\n" + key);
  if (at == std::string::npos) return -1;
  if (text[at] == '\n') ++at;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// What a process has used so far.
struct Usage {
  double cpuNs = 0;  // run time, every thread
  long wakeUps = 0;  // voluntary context switches, every thread
  long hwmKb = 0;    // VmHWM
  long rchar = 0;    // bytes read
};

Usage ReadUsage(pid_t pid) {
  Usage u;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    double run = 0;
    std::istringstream(ReadProc(task.path() / "schedstat")) >> run;
    u.cpuNs += run;
    const std::string status = ReadProc(task.path() / "status");
    u.wakeUps += std::max(0L, Field(status, "voluntary_ctxt_switches"));
  }
  const std::string status = ReadProc(proc / "status");
  u.hwmKb = Field(status, "VmHWM");
  u.rchar = Field(ReadProc(proc / "io"), "rchar");
  return u;
}

// A program's path from PATH; empty when there is none.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// Starts argv with the given file actions; returns its pid.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ);
  if (err != 0) Fail("cannot start " + argv[0] + ": " + std::strerror(err));
  return pid;
}

void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Sleeps until the absolute CLOCK_MONOTONIC time.
void SleepUntil(const timespec& when) {
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

timespec MonotonicAfter(const timespec& start, double seconds) {
  const long long ns =
      start.tv_sec * 1000000000LL + start.tv_nsec + static_cast<long long>(seconds * 1e9);
  return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

// Reads what each program wrote to its terminal, waiting up to `each` for
// output on each one (the harness counts whole milliseconds left, so the
// deadline is one more than the wait).
void PumpAll(const std::vector<e2e::TerminalSession*>& sessions, Millis each) {
  for (auto* s : sessions) s->Settle(each, each + Millis(1));
}

// The monitor, started on its serial line, prompt answered, waiting.
std::unique_ptr<e2e::Monitor> StartedMonitor() {
  auto m = std::make_unique<e2e::Monitor>();
  m->StartOnSerial();
  m->Terminal().Settle(Millis(200));
  return m;
}

// Receiver output: nmeasim's (the project's simulated receiver, as fast as
// it makes it, from a fixed start time) when it is built, else the bursts of
// receiver_stream.h. At least `bytes` bytes, cut after a whole sentence.
struct Stream {
  std::string bytes;
  long sentences = 0;
};
std::string gStreamSource = "receiver_stream.h";

Stream ReceiverOutput(std::size_t bytes) {
  Stream s;
  const fs::path sim = testing_support::BinaryDir() / "nmeasim";
  if (::access(sim.c_str(), X_OK) == 0) {
    // A burst of nmeasim is at least 200 bytes.
    const std::string command = "'" + sim.string() +
                                "' --device - --rate 0 --start 2026-06-01T00:00:00 --count " +
                                std::to_string(bytes / 200 + 1);
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char chunk[65536];
      std::size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) s.bytes.append(chunk, n);
      if (::pclose(out) == 0 && s.bytes.size() >= bytes) {
        s.bytes.resize(s.bytes.find('\n', bytes - 1) + 1);
        s.sentences = static_cast<long>(std::count(s.bytes.begin(), s.bytes.end(), '\n'));
        gStreamSource = "nmeasim";
        return s;
      }
    }
    s.bytes.clear();
  }
  s.bytes = ReceiverStream(bytes, 0, &s.sentences);
  gStreamSource = "receiver_stream.h";
  return s;
}

// --- Idle --------------------------------------------------------------------

struct IdleFigures {
  double cpuMs = 0;
  double wakeUps = 0;
  std::optional<double> syscalls;
  std::string syscallNames;
};

// The calls counted by an `strace -c` summary, and each call's name with
// its count divided by `per` (seconds, for a rate).
std::pair<long, std::string> ParseStraceSummary(const std::string& text, double per = 1) {
  std::istringstream in(text);
  std::string line, names;
  long total = 0;
  bool table = false;
  while (std::getline(in, line)) {
    if (line.rfind("------", 0) == 0) {
      table = true;
      continue;
    }
    if (!table) continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 5) continue;
    if (f.back() == "total") {
      total = std::strtol(f[3].c_str(), nullptr, 10);
      break;
    }
    char count[32];
    std::snprintf(count, sizeof count, "%.0f", std::strtol(f[3].c_str(), nullptr, 10) / per);
    names += (names.empty() ? "" : ", ") + f.back() + " " + count;
  }
  return {total, names};
}

IdleFigures MeasureIdle(const Options& o) {
  IdleFigures result;
  std::vector<std::unique_ptr<e2e::Monitor>> plain, traced;
  std::vector<e2e::TerminalSession*> sessions;
  for (int i = 0; i < o.runs; ++i) plain.push_back(StartedMonitor());
  const std::string strace = FindProgram("strace");
  if (!strace.empty())
    for (int i = 0; i < o.runs; ++i) traced.push_back(StartedMonitor());
  for (auto& m : plain) sessions.push_back(&m->Terminal());
  for (auto& m : traced) sessions.push_back(&m->Terminal());
  PumpAll(sessions, Millis(300));

  // strace on the second set: attach first, then the window starts.
  testing_support::TempDir dir;
  std::vector<pid_t> tracers;
  for (std::size_t i = 0; i < traced.size(); ++i) {
    const std::string out = (dir.path() / ("strace" + std::to_string(i))).string();
    tracers.push_back(Spawn(
        {strace, "-c", "-f", "-q", "-o", out, "-p", std::to_string(traced[i]->Terminal().Pid())},
        nullptr));
  }
  for (auto& m : traced) {
    const auto until = Clock::now() + Millis(5000);
    const std::string status = "/proc/" + std::to_string(m->Terminal().Pid()) + "/status";
    while (Field(ReadProc(status), "TracerPid") <= 0 && Clock::now() < until)
      std::this_thread::sleep_for(Millis(10));
  }

  std::vector<Usage> before;
  for (auto& m : plain) before.push_back(ReadUsage(m->Terminal().Pid()));
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(o.idleSeconds));
  while (Clock::now() < end) PumpAll(sessions, Millis(100));
  std::vector<double> cpu, wake;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const Usage after = ReadUsage(plain[i]->Terminal().Pid());
    cpu.push_back((after.cpuNs - before[i].cpuNs) / 1e6);
    wake.push_back(static_cast<double>(after.wakeUps - before[i].wakeUps));
  }
  for (pid_t t : tracers) ::kill(t, SIGINT);
  std::vector<double> calls;
  for (std::size_t i = 0; i < tracers.size(); ++i) {
    Reap(tracers[i]);
    const auto [total, names] =
        ParseStraceSummary(testing_support::ReadFile(dir.path() / ("strace" + std::to_string(i))));
    calls.push_back(static_cast<double>(total));
    if (!names.empty() && result.syscallNames.find(names) == std::string::npos)
      result.syscallNames += (result.syscallNames.empty() ? "" : "; ") + names;
  }
  result.cpuMs = Median(cpu);
  result.wakeUps = Median(wake);
  if (!calls.empty()) result.syscalls = Median(calls);
  return result;
}

// cat reading the line's slave into /dev/null, started and blocked in its
// first read.
pid_t StartCat(const e2e::SerialPty& line) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, line.SlavePath().c_str(), O_RDONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const pid_t pid = Spawn({FindProgram("cat")}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  const fs::path proc = "/proc/" + std::to_string(pid);
  const auto until = Clock::now() + Millis(5000);
  while (Clock::now() < until) {
    std::error_code ec;
    const auto exe = fs::read_symlink(proc / "exe", ec);
    const std::string stat = ReadProc(proc / "stat");
    const auto paren = stat.rfind(')');
    if (!ec && exe.filename() == "cat" && paren != std::string::npos && stat[paren + 2] == 'S')
      break;
    std::this_thread::sleep_for(Millis(5));
  }
  return pid;
}

void StopCat(pid_t pid) {
  ::kill(pid, SIGTERM);
  Reap(pid);
}

// --- Line rate ---------------------------------------------------------------

// A program fed the receiver's stream on its own serial line.
enum class Kind { kMonitor, kGpsmon, kCat };
struct Fed {
  Kind kind;
  pid_t pid;
  e2e::TerminalSession* terminal;  // none for cat
  int serialFd;
  std::size_t sent = 0;
};

// Writes stream[sent, due) without waiting; a full line keeps the rest for later.
void FeedUpTo(Fed& f, const std::string& stream, std::size_t due) {
  while (f.sent < due) {
    const ssize_t n = ::write(f.serialFd, stream.data() + f.sent, due - f.sent);
    if (n > 0) {
      f.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Throws away whatever a program wrote back on its serial line.
void DrainSerial(int fd) {
  char scratch[4096];
  while (::read(fd, scratch, sizeof scratch) > 0) {
  }
}

struct LineFigures {
  double monitorPercent = 0, gpsmonPercent = 0, catPercent = 0, ratio = 0;
  double monitorWakeUps = 0, gpsmonWakeUps = 0, catWakeUps = 0;  // per second
  double monitorTerminal = 0, gpsmonTerminal = 0;                // bytes per second
  double sentencesPerSecond = 0;
  double monitorCalls = 0, gpsmonCalls = 0;  // system calls per second
  std::string monitorCallNames, gpsmonCallNames;
  bool logExact = true;
  bool gpsmonDecoded = true;
  bool haveGpsmon = false;
};

// A gpsmon pair member: the program and its serial line.
struct Gpsmon {
  testing_support::TempDir dir;
  e2e::SerialPty serial;
  std::unique_ptr<e2e::TerminalSession> terminal;
};

LineFigures MeasureLineRate(const Options& o) {
  LineFigures r;
  const std::string gpsmonPath = FindProgram("gpsmon");
  r.haveGpsmon = !gpsmonPath.empty();
  const double total = o.warmSeconds + o.lineSeconds + o.straceSeconds + 1;
  const Stream output = ReceiverOutput(static_cast<std::size_t>(total * kLineRate) + 1024);
  const std::string& stream = output.bytes;
  r.sentencesPerSecond = kLineRate * static_cast<double>(output.sentences) / stream.size();

  std::vector<std::unique_ptr<e2e::Monitor>> monitors;
  std::vector<std::unique_ptr<Gpsmon>> gpsmons;
  std::vector<std::unique_ptr<e2e::SerialPty>> catLines;
  std::vector<Fed> fed;
  for (int i = 0; i < o.runs; ++i) {
    monitors.push_back(StartedMonitor());
    auto& m = *monitors.back();
    fed.push_back({Kind::kMonitor, m.Terminal().Pid(), &m.Terminal(), m.Serial().MasterFd()});
    // The least any reader of the line can spend: cat into /dev/null.
    catLines.push_back(std::make_unique<e2e::SerialPty>());
    fed.push_back({Kind::kCat, StartCat(*catLines.back()), nullptr, catLines.back()->MasterFd()});
    if (!r.haveGpsmon) continue;
    auto g = std::make_unique<Gpsmon>();
    e2e::TerminalSession::Options so;
    so.argv = {gpsmonPath, g->serial.SlavePath()};
    so.workDir = g->dir.path();
    g->terminal = std::make_unique<e2e::TerminalSession>(so);
    g->terminal->Settle(Millis(300));
    fed.push_back({Kind::kGpsmon, g->terminal->Pid(), g->terminal.get(), g->serial.MasterFd()});
    gpsmons.push_back(std::move(g));
  }
  std::vector<e2e::TerminalSession*> sessions;
  for (auto& f : fed)
    if (f.terminal) sessions.push_back(f.terminal);
  PumpAll(sessions, Millis(200));

  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const double tick = kLineChunk / kLineRate;
  long k = 0;
  // Feeds the line for the given time, chunk by chunk on an absolute schedule.
  auto feedFor = [&](double seconds) {
    const long until = k + static_cast<long>(seconds / tick);
    while (k < until) {
      ++k;
      SleepUntil(MonotonicAfter(start, k * tick));
      const std::size_t due = std::min(stream.size(), static_cast<std::size_t>(k) * kLineChunk);
      for (auto& f : fed) FeedUpTo(f, stream, due);
      for (auto& g : gpsmons) DrainSerial(g->serial.MasterFd());
      PumpAll(sessions, Millis(1));
    }
  };
  feedFor(o.warmSeconds);
  std::vector<Usage> before(fed.size());
  std::vector<std::size_t> transcriptBefore(fed.size());
  for (std::size_t i = 0; i < fed.size(); ++i) {
    before[i] = ReadUsage(fed[i].pid);
    transcriptBefore[i] = fed[i].terminal ? fed[i].terminal->Transcript().size() : 0;
  }
  const Clock::time_point windowStart = Clock::now();
  feedFor(o.lineSeconds);
  const double window = Seconds(Clock::now() - windowStart);
  std::vector<double> mon, gps, cat, ratio, monWake, gpsWake, catWake, monTerm, gpsTerm;
  for (std::size_t i = 0; i < fed.size(); ++i) {
    const Usage after = ReadUsage(fed[i].pid);
    const double percent = (after.cpuNs - before[i].cpuNs) / (window * 1e9) * 100;
    const double wake = (after.wakeUps - before[i].wakeUps) / window;
    const std::size_t now = fed[i].terminal ? fed[i].terminal->Transcript().size() : 0;
    // The harness keeps the last few MB of output: -1 would tell it was cut.
    const double term = now >= transcriptBefore[i] ? (now - transcriptBefore[i]) / window : -1;
    switch (fed[i].kind) {
      case Kind::kMonitor:
        mon.push_back(percent);
        monWake.push_back(wake);
        monTerm.push_back(term);
        break;
      case Kind::kGpsmon:
        gps.push_back(percent);
        gpsWake.push_back(wake);
        gpsTerm.push_back(term);
        break;
      case Kind::kCat:
        cat.push_back(percent);
        catWake.push_back(wake);
        break;
    }
  }
  for (std::size_t i = 0; i < gps.size(); ++i) ratio.push_back(mon[i] / gps[i]);
  r.monitorPercent = Median(mon);
  r.gpsmonPercent = Median(gps);
  r.catPercent = Median(cat);
  r.ratio = Median(ratio);
  r.monitorWakeUps = Median(monWake);
  r.gpsmonWakeUps = Median(gpsWake);
  r.catWakeUps = Median(catWake);
  r.monitorTerminal = Median(monTerm);
  r.gpsmonTerminal = Median(gpsTerm);

  // System calls a second, the first pair under strace for a further while
  // (strace slows what it traces, so this is kept out of the CPU figures).
  const std::string strace = FindProgram("strace");
  if (!strace.empty()) {
    testing_support::TempDir dir;
    std::vector<pid_t> tracers, traced;
    for (Kind kind : {Kind::kMonitor, Kind::kGpsmon})
      for (const Fed& f : fed)
        if (f.kind == kind) {
          traced.push_back(f.pid);
          break;
        }
    for (std::size_t i = 0; i < traced.size(); ++i)
      tracers.push_back(
          Spawn({strace, "-c", "-f", "-q", "-o", (dir.path() / std::to_string(i)).string(), "-p",
                 std::to_string(traced[i])},
                nullptr));
    for (pid_t pid : traced) {
      const std::string status = "/proc/" + std::to_string(pid) + "/status";
      const auto until = Clock::now() + Millis(5000);
      while (Field(ReadProc(status), "TracerPid") <= 0 && Clock::now() < until)
        std::this_thread::sleep_for(Millis(10));
    }
    const auto traceStart = Clock::now();
    feedFor(o.straceSeconds);
    const double traceWindow = Seconds(Clock::now() - traceStart);
    for (pid_t t : tracers) ::kill(t, SIGINT);
    for (std::size_t i = 0; i < traced.size(); ++i) {
      Reap(tracers[i]);
      const auto [total, names] = ParseStraceSummary(
          testing_support::ReadFile(dir.path() / std::to_string(i)), traceWindow);
      (i == 0 ? r.monitorCalls : r.gpsmonCalls) = total / traceWindow;
      (i == 0 ? r.monitorCallNames : r.gpsmonCallNames) = names;
    }
  }

  // Every record the line carried must be in the log, exactly.
  PumpAll(sessions, Millis(300));
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    std::size_t sent = 0;
    for (const Fed& f : fed)
      if (f.terminal == &monitors[i]->Terminal()) sent = f.sent;
    e2e::MonitorModel model(monitors[i]->Serial().SlavePath());
    model.Receive(std::string_view(stream).substr(0, sent));
    if (monitors[i]->LogFile().value_or("") != model.Log()) r.logExact = false;
  }
  for (const Fed& f : fed)
    if (f.kind == Kind::kCat) StopCat(f.pid);
  for (auto& g : gpsmons) {
    bool seen = false;
    for (int row = 1; row <= 25 && !seen; ++row)
      seen = g->terminal->RowText(row).find("RMC") != std::string::npos;
    if (!seen) r.gpsmonDecoded = false;
  }
  return r;
}

// --- Bursts ------------------------------------------------------------------

// cat draining a serial pseudo-terminal into /dev/null: bytes per second.
double CatRate(const std::string& stream) {
  e2e::SerialPty line;
  const pid_t pid = StartCat(line);
  const long base = ReadUsage(pid).rchar;
  const auto start = Clock::now();
  if (!line.Write(stream, Millis(600000))) Fail("cat does not take the stream");
  while (ReadUsage(pid).rchar - base < static_cast<long>(stream.size()))
    std::this_thread::sleep_for(Millis(1));
  const double seconds = Seconds(Clock::now() - start);
  StopCat(pid);
  return stream.size() / seconds;
}

// The monitor with saving off, from first byte to the last one shown.
double MonitorBurstRate(const std::string& stream) {
  auto m = StartedMonitor();
  m->Terminal().SendKeys(e2e::kF1);
  m->Terminal().Settle(Millis(200));
  const auto start = Clock::now();
  if (!m->Replay(stream, '~', Millis(600000)))
    Fail("the monitor did not show the end of the burst");
  const double seconds = Seconds(Clock::now() - start);
  if (m->LogFile()) Fail("the monitor logged with saving off");
  return stream.size() / seconds;
}

struct SavingFigures {
  double recordsPerSecond = 0;
  double diskRecordsPerSecond = 0;
  bool exact = true;
  long records = 0;
  std::string fileSystem;
};

// Records a second the disk alone takes the way the log writes them: open
// for appending, one write, fsync, close.
double DiskRecordRate(const fs::path& dir, const std::string& record, long count) {
  const std::string path = (dir / "FSYNC.TXT").string();
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot open " + path + ": " + std::strerror(errno));
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
        ::fsync(fd) != 0)
      Fail("cannot write " + path + ": " + std::strerror(errno));
    ::close(fd);
  }
  const double seconds = Seconds(Clock::now() - start);
  fs::remove(path);
  return count / seconds;
}

std::string FileSystemOf(const fs::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return "?";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x9123683E:
      return "btrfs";
    case 0x58465342:
      return "xfs";
    case 0x794c7630:
      return "overlayfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(st.f_type));
      return hex;
    }
  }
}

SavingFigures MeasureSaving(const Options& o) {
  SavingFigures r;
  r.records = o.records;
  std::string stream;
  for (long i = 0; i < o.records; ++i) stream += RmcSentence(i);
  std::vector<double> monitor, disk;
  for (int run = 0; run < o.runs; ++run) {
    auto m = StartedMonitor();
    r.fileSystem = FileSystemOf(m->Folder());
    const auto start = Clock::now();
    if (!m->Replay(stream, '~', Millis(600000)))
      Fail("the monitor did not show the end of the saving burst");
    const double seconds = Seconds(Clock::now() - start);
    e2e::MonitorModel model(m->Serial().SlavePath());
    model.Receive(stream);
    if (model.Logged() != o.records || m->LogFile().value_or("") != model.Log()) r.exact = false;
    monitor.push_back(o.records / seconds);
    disk.push_back(DiskRecordRate(m->Folder(),
                                  model.Log().substr(0, model.Log().size() / o.records),
                                  std::min(o.records, 5000L)));
  }
  r.recordsPerSecond = Median(monitor);
  r.diskRecordsPerSecond = Median(disk);
  return r;
}

// --- Memory ------------------------------------------------------------------

struct MemoryFigures {
  double startKb = 0, afterKb = 0;
  long sentences = 0;
};

MemoryFigures MeasureMemory(const Options& o) {
  MemoryFigures r;
  // o.sentences whole sentences of receiver output.
  Stream output = ReceiverOutput(static_cast<std::size_t>(o.sentences) * 80);
  std::size_t end = 0;
  for (long i = 0; i < o.sentences && end != std::string::npos; ++i)
    end = output.bytes.find('\n', end) + 1;
  output.bytes.resize(std::min(end, output.bytes.size()));
  r.sentences = static_cast<long>(std::count(output.bytes.begin(), output.bytes.end(), '\n'));
  const std::string_view stream = output.bytes;
  std::vector<double> start, after;
  for (int run = 0; run < o.runs; ++run) {
    auto m = StartedMonitor();
    m->Terminal().SendKeys(e2e::kF1);
    m->Terminal().Settle(Millis(200));
    start.push_back(static_cast<double>(ReadUsage(m->Terminal().Pid()).hwmKb));
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < stream.size(); at += kPiece)
      if (!m->Terminal().WriteSerial(m->Serial(), stream.substr(at, kPiece), Millis(600000)))
        Fail("the monitor does not take the stream");
    if (!m->Replay("", '~', Millis(600000))) Fail("the monitor did not show the end of the stream");
    after.push_back(static_cast<double>(ReadUsage(m->Terminal().Pid()).hwmKb));
  }
  r.startKb = Median(start);
  r.afterKb = Median(after);
  return r;
}

// --- Core (Google Benchmark output) -----------------------------------------

struct CoreRow {
  std::string name, label;
  double bytesPerSecond = 0, itemsPerSecond = 0, nsPerItem = 0;
};

// The median rows of a Google Benchmark CSV report.
std::vector<CoreRow> ReadCore(const std::string& path) {
  std::vector<CoreRow> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::string cell;
    std::istringstream cells(line);
    while (std::getline(cells, cell, ',')) f.push_back(cell);
    if (f.size() < 8 || f[0].find("_median") == std::string::npos) continue;
    auto unquote = [](std::string s) {
      s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
      return s;
    };
    CoreRow row;
    row.name = unquote(f[0]);
    row.name.erase(row.name.find("_median"));
    row.nsPerItem = std::atof(f[3].c_str());
    row.bytesPerSecond = std::atof(f[5].c_str());
    row.itemsPerSecond = std::atof(f[6].c_str());
    row.label = unquote(f[7]);
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(),
            [](const CoreRow& a, const CoreRow& b) { return a.name < b.name; });
  return rows;
}

// --- Report ------------------------------------------------------------------

std::string Fmt(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

void Row(const std::string& figure, const std::string& value, const std::string& reference,
         const std::string& ratio, const std::string& target) {
  std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), value.c_str(), reference.c_str(),
              ratio.c_str(), target.c_str());
  std::fflush(stdout);
}

std::string CpuModel() {
  std::istringstream in(ReadProc("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "?";
}

int Run(const Options& o) {
  utsname u{};
  ::uname(&u);
  std::printf("Machine: %ld CPUs (nproc), %s, Linux %s\n\n", ::sysconf(_SC_NPROCESSORS_ONLN),
              CpuModel().c_str(), u.release);
  std::printf("Each figure is the median of %d runs.\n\n", o.runs);
  const std::string source = ReceiverOutput(1).bytes.empty() ? "?" : gStreamSource;
  std::printf("Receiver output from %s.\n\n", source.c_str());
  Row("Figure", "nmeawatch", "Reference, same run", "Ratio", "Target");
  Row("---", "---", "---", "---", "---");

  if (o.Runs("idle")) {
    const IdleFigures idle = MeasureIdle(o);
    const std::string idleSpan = Fmt("%.0f s", o.idleSeconds);
    Row("Idle " + idleSpan + ": CPU time", Fmt("%.3f ms", idle.cpuMs), "", "", "nothing");
    Row("Idle " + idleSpan + ": wake-ups (voluntary context switches)", Fmt("%.0f", idle.wakeUps),
        "", "", "0");
    Row("Idle " + idleSpan + ": system calls (strace -c -f)",
        idle.syscalls ? Fmt("%.0f", *idle.syscalls) +
                            (idle.syscallNames.empty() ? "" : " (" + idle.syscallNames + ")")
                      : "strace missing",
        "", "", "0");
  }

  if (o.Runs("line")) {
    const LineFigures line = MeasureLineRate(o);
    const std::string lineSpan = Fmt("%.0f s", o.lineSeconds);
    Row("Line rate 480 B/s, " + lineSpan + ": CPU, % of one core (s per hour)",
        Fmt("%.4f %%", line.monitorPercent) + Fmt(" (%.2f s/h)", line.monitorPercent * 36) +
            (line.logExact ? "" : " LOG NOT EXACT"),
        line.haveGpsmon ? "gpsmon " + Fmt("%.4f %%", line.gpsmonPercent) +
                              Fmt(" (%.2f s/h)", line.gpsmonPercent * 36) +
                              (line.gpsmonDecoded ? "" : " (no RMC on its screen)")
                        : "gpsmon missing",
        line.haveGpsmon ? Fmt("%.3f", line.ratio) : "", "< 0.1 %, ratio < 0.33");
    Row("Line rate: the least a reader of the line spends, same run", "",
        "cat pty > /dev/null " + Fmt("%.4f %%", line.catPercent) +
            Fmt(" (%.2f s/h)", line.catPercent * 36),
        line.catPercent > 0 ? Fmt("%.2f", line.monitorPercent / line.catPercent) : "", "");
    Row("Line rate: wake-ups per second", Fmt("%.1f", line.monitorWakeUps),
        (line.haveGpsmon ? "gpsmon " + Fmt("%.1f", line.gpsmonWakeUps) + ", " : std::string()) +
            "cat " + Fmt("%.1f", line.catWakeUps),
        "", Fmt("the line's %.0f writes/s", kLineRate / kLineChunk));
    Row("Line rate: system calls per second (strace -c -f, one pair)",
        Fmt("%.0f", line.monitorCalls) + " (" + line.monitorCallNames + ")",
        line.haveGpsmon
            ? "gpsmon " + Fmt("%.0f", line.gpsmonCalls) + " (" + line.gpsmonCallNames + ")"
            : "",
        line.haveGpsmon && line.gpsmonCalls > 0 ? Fmt("%.2f", line.monitorCalls / line.gpsmonCalls)
                                                : "",
        "");
    const double repaint = kFullRepaintBytes * line.sentencesPerSecond;
    Row("Terminal traffic at the line rate, bytes/s",
        Fmt("%.0f B/s", line.monitorTerminal) +
            (line.haveGpsmon ? " (gpsmon " + Fmt("%.0f B/s)", line.gpsmonTerminal) : ""),
        "full 80x25 repaint per sentence " + Fmt("%.0f B/s", repaint) +
            Fmt(" (%.1f sentences/s)", line.sentencesPerSecond),
        Fmt("%.3f", line.monitorTerminal / repaint), "changed cells only");
  }

  if (o.Runs("burst")) {
    std::vector<double> catRates, monRates, burstRatios;
    const std::string burst =
        ReceiverOutput(static_cast<std::size_t>(o.burstMegabytes * 1048576)).bytes;
    for (int run = 0; run < o.runs; ++run) {
      const double c = CatRate(burst);
      const double m = MonitorBurstRate(burst);
      catRates.push_back(c);
      monRates.push_back(m);
      burstRatios.push_back(m / c);
    }
    Row(Fmt("Burst %.1f MB, saving off: bytes/s", burst.size() / 1048576.0),
        Fmt("%.2f MB/s", Median(monRates) / 1e6),
        "cat pty > /dev/null " + Fmt("%.2f MB/s", Median(catRates) / 1e6),
        Fmt("%.2f", Median(burstRatios)), ">= 0.5");
  }

  if (o.Runs("saving")) {
    const SavingFigures saving = MeasureSaving(o);
    Row(Fmt("Burst of %.0f GPRMC, saving on: records/s, each fsync'd", saving.records),
        Fmt("%.0f /s", saving.recordsPerSecond) +
            (saving.exact ? ", every record exact" : ", RECORDS DIFFER"),
        "disk alone (open, write, fsync, close) " + Fmt("%.0f /s", saving.diskRecordsPerSecond) +
            " on " + saving.fileSystem,
        Fmt("%.2f", saving.recordsPerSecond / saving.diskRecordsPerSecond), ">= 1000 /s, exact");
  }

  if (!o.coreCsv.empty()) {
    for (const CoreRow& c : ReadCore(o.coreCsv)) {
      std::string value;
      if (c.bytesPerSecond > 0) value += Fmt("%.1f MB/s", c.bytesPerSecond / 1e6);
      if (c.itemsPerSecond > 0)
        value += (value.empty() ? "" : ", ") + Fmt("%.0f", c.itemsPerSecond) +
                 (c.name.find("Split") != std::string::npos ? " bodies/s" : " sentences/s");
      if (c.itemsPerSecond == 0) value += Fmt(" (%.1f ns each)", c.nsPerItem);
      Row("Core, in memory: " + c.name + (c.label.empty() ? "" : " (" + c.label + ")"), value, "",
          "", "");
    }
  }

  if (o.Runs("memory")) {
    const MemoryFigures mem = MeasureMemory(o);
    Row(Fmt("Peak RSS (VmHWM): at start, after %.0f sentences", mem.sentences),
        Fmt("%.0f kB", mem.startKb) + Fmt(" -> %.0f kB", mem.afterKb), "", "",
        "flat (" + Fmt("%+.0f kB", mem.afterKb - mem.startKb) + ")");
  }

  return 0;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail("option " + a + " needs a value");
      return argv[++i];
    };
    if (a == "--runs")
      o.runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--idle-seconds")
      o.idleSeconds = std::atof(next().c_str());
    else if (a == "--line-seconds")
      o.lineSeconds = std::atof(next().c_str());
    else if (a == "--burst-mb")
      o.burstMegabytes = std::atof(next().c_str());
    else if (a == "--records")
      o.records = std::max(1L, std::atol(next().c_str()));
    else if (a == "--sentences")
      o.sentences = std::max(1L, std::atol(next().c_str()));
    else if (a == "--core")
      o.coreCsv = next();
    else if (a == "--only")
      o.only = next();
    else
      Fail("unknown option " + a);
  }
  return o;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  try {
    return bench::Run(bench::Parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nmeawatch_system_bench: %s\n", e.what());
    return 1;
  }
}
