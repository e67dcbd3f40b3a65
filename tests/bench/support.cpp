/*
 * Gives the benchmark reports their shared tools: it starts and stops the processes measured,
 * reads their cost from /proc and strace, paces bytes onto serial lines and prints table rows. A
 * report typically takes a stream from ReceiverOutput or ReceiverSeconds, starts a LineSchedule,
 * then passes each NextDue total to FeedUpTo. ReadUsage figures are running totals, so a caller
 * reads them before and after its window and subtracts. Fail throws, which ends a measurement that
 * cannot go on, while the waits on other processes here give up quietly at a deadline.
 */
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace bench {

void Fail(const std::string& what) {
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

// Nearest rank, so the result is a value that was measured, never one in between. With 10 values,
// 95 percent gives rank ceil(9.5) = 10, the largest. The clamp keeps 0 percent at the smallest
// value; an empty list gives 0.
double Percentile(std::vector<double> v, double percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(percent / 100 * v.size()));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// A file that cannot be read, such as one of a process that has ended, gives an empty string,
// which Field then turns into -1.
std::string ReadProc(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long Field(const std::string& text, const std::string& name) {
  const std::string key = name + ":";
  // The name must begin a line: a plain search for "voluntary_ctxt_switches" would also hit the
  // end of "nonvoluntary_ctxt_switches". The first test covers a name on the very first line, as
  // "rchar" is in /proc/<pid>/io.
  std::size_t at = text.rfind(key, 0) == 0 ? 0 : text.find("\n" + key);
  if (at == std::string::npos) return -1;
  if (text[at] == '\n') ++at;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

Usage ReadUsage(pid_t pid) {
  Usage u;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  // With the error code, a process already gone yields an empty listing instead of an exception.
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    double run = 0;
    // The first number in schedstat is the thread's time on the CPU in nanoseconds.
    std::istringstream(ReadProc(task.path() / "schedstat")) >> run;
    u.cpuNs += run;
    const std::string status = ReadProc(task.path() / "status");
    // A thread may end between the listing and this read; its -1 must not lower the sum.
    u.wakeUps += std::max(0L, Field(status, "voluntary_ctxt_switches"));
  }
  const std::string status = ReadProc(proc / "status");
  u.hwmKb = Field(status, "VmHWM");
  u.rchar = Field(ReadProc(proc / "io"), "rchar");
  return u;
}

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

// No PATH search is done, so argv[0] has to be a path, as FindProgram returns. The pointers borrow
// argv's strings, which outlive the call.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int err = ::posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ);
  if (err != 0) Fail("cannot start " + argv[0] + ": " + std::strerror(err));
  return pid;
}

void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<pid_t> AttachStrace(const std::string& strace, const std::vector<pid_t>& pids,
                                const fs::path& dir) {
  std::vector<pid_t> tracers;
  for (std::size_t i = 0; i < pids.size(); ++i)
    tracers.push_back(Spawn({strace, "-c", "-f", "-q", "-o", (dir / std::to_string(i)).string(),
                             "-p", std::to_string(pids[i])},
                            nullptr));
  // strace attaches some time after it is spawned. Waiting for a nonzero TracerPid keeps calls
  // made before that out of the caller's window.
  for (pid_t pid : pids) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const auto until = Clock::now() + Millis(5000);
    while (Field(ReadProc(status), "TracerPid") <= 0 && Clock::now() < until)
      std::this_thread::sleep_for(Millis(10));
  }
  return tracers;
}

// Returns the total of calls as counted, but each call's own figure divided by per: 120 reads with
// per = 60 appear as "read 2".
std::pair<long, std::string> ParseStraceSummary(const std::string& text, double per) {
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
    // The errors column is blank for a call that never failed, so a row has five or six words. The
    // count is therefore taken from the front and the name from the back.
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

pid_t StartCat(const e2e::SerialPty& line) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, line.SlavePath().c_str(), O_RDONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const pid_t pid = Spawn({FindProgram("cat")}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  const fs::path proc = "/proc/" + std::to_string(pid);
  const auto until = Clock::now() + Millis(5000);
  // Waits until the child has become cat and sleeps, normally in its read of the line, so that
  // start-up work stays out of the figures.
  while (Clock::now() < until) {
    std::error_code ec;
    const auto exe = fs::read_symlink(proc / "exe", ec);
    const std::string stat = ReadProc(proc / "stat");
    // The state letter follows the program name in parentheses; searching from the end copes with
    // a name that itself contains one.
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

void PumpAll(const std::vector<e2e::TerminalSession*>& sessions, Millis each) {
  // The harness counts whole milliseconds left, so the deadline is one more
  // than the wait.
  for (auto* s : sessions) s->Settle(each, each + Millis(1));
}

std::unique_ptr<e2e::Monitor> StartedMonitor() {
  auto m = std::make_unique<e2e::Monitor>();
  m->StartOnSerial();
  m->Terminal().Settle(Millis(200));
  return m;
}

Stream ReceiverSeconds(long seconds) {
  const fs::path sim = testing_support::BinaryDir() / "nmeasim";
  std::string command = "'";
  command += sim.string();
  command += "' --device - --rate 0 --start 2026-06-01T00:00:00 --count ";
  command += std::to_string(seconds);
  Stream s;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) Fail("cannot run " + command);
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) s.bytes.append(chunk, n);
  if (::pclose(out) != 0 || s.bytes.empty()) Fail("nmeasim failed: " + command);
  s.sentences = static_cast<long>(std::count(s.bytes.begin(), s.bytes.end(), '\n'));
  return s;
}

Stream ReceiverOutput(std::size_t bytes) {
  // A second of nmeasim's output is at least 200 bytes.
  Stream s = ReceiverSeconds(static_cast<long>(bytes / 200 + 1));
  if (s.bytes.size() < bytes) Fail("nmeasim gave less than asked for");
  // Cuts after the first line feed at or past the wanted size, so the stream ends on a whole
  // sentence. The count is then taken again, since sentences were dropped.
  s.bytes.resize(s.bytes.find('\n', bytes > 0 ? bytes - 1 : 0) + 1);
  s.sentences = static_cast<long>(std::count(s.bytes.begin(), s.bytes.end(), '\n'));
  return s;
}

namespace {

// Adding in whole nanoseconds keeps tv_nsec below a second: 1.9 s plus 0.25 s becomes 2 s and
// 150000000 ns.
timespec MonotonicAfter(const timespec& start, double seconds) {
  const long long ns =
      start.tv_sec * 1000000000LL + start.tv_nsec + static_cast<long long>(seconds * 1e9);
  return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

}  // namespace

void LineSchedule::Start() {
  ::clock_gettime(CLOCK_MONOTONIC, &start_);
  startClock_ = Clock::now();
  ticks_ = 0;
}

std::size_t LineSchedule::NextDue() {
  ++ticks_;
  // Each moment is reckoned from the start, not from the last wake-up, so delays do not add up. A
  // caller that is late gets past moments without sleeping until it has caught up.
  const timespec when = MonotonicAfter(start_, ticks_ * tick_);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
  // The total due since Start, not one chunk: with 184-byte chunks the third call returns 552.
  return static_cast<std::size_t>(ticks_) * chunk_;
}

// The moment the next NextDue call will wait for; asking does not advance the schedule.
Clock::time_point LineSchedule::NextTime() const {
  return startClock_ + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>((ticks_ + 1) * tick_));
}

std::size_t FeedUpTo(int fd, const std::string& stream, std::size_t sent, std::size_t due) {
  due = std::min(due, stream.size());
  while (sent < due) {
    const ssize_t n = ::write(fd, stream.data() + sent, due - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A line that takes no more now ends the loop. The returned position lets the next call resume
    // with the bytes left over.
    break;
  }
  return sent;
}

// The format needs exactly one conversion for a double, even for whole numbers ("%.0f"); text
// beyond 63 characters is cut.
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

}  // namespace bench
