// nmeawatch_soak: runs nmeawatch for a long time against nmeasim at many
// times the line rate, with faults mixed into the stream, and checks that its
// memory stays flat, that every valid fix is logged, and that it never fails.
// Run by scripts/soak, not by ctest.
//
// nmeasim paces the stream itself and adds wrong checksums, line noise and
// periods without a fix; garbage of our own (random bytes, terminal escape
// sequences) goes between its sentences now and then. Every GPRMC with
// status A that arrives whole with a right checksum is a valid fix and must
// end up in FILEOUT.TXT: they are counted on the bytes as sent. The
// independent model of tests/e2e receives the same bytes and must agree with
// the program's screen and log at the end. F2 is pressed now and then. Every
// few seconds the program's resident memory and CPU time are sampled from
// /proc.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::Millis;

constexpr double kLineRate = 480.0;  // characters a second at 4800 baud 8N1

struct Settings {
  double minutes = 60;
  double rate = 100;          // times the line rate
  double sampleSeconds = 10;  // between memory samples
  unsigned seed = 4800;
  std::string nmeasim;  // the simulator's path; empty: the build folder's
};

void Usage() {
  std::fputs(
      "usage: nmeawatch_soak [--minutes M] [--rate N] [--sample SECONDS] [--seed S]\n"
      "                      [--nmeasim PATH]\n"
      "Runs nmeawatch against nmeasim (at PATH, or the build folder's) at N times the\n"
      "line rate (100) with faults mixed in for M minutes (60); prints memory and log\n"
      "figures.\n",
      stderr);
}

// Garbage put between nmeasim's sentences.
class Garbage {
 public:
  explicit Garbage(unsigned seed) : random_(seed) {}

  // Random bytes or a terminal escape sequence.
  std::string Next() {
    static const char* const kSequences[] = {"\x1b[2J",
                                             "\x1b[H",
                                             "\x1b]0;pwned\x07",
                                             "\x1b[6n",
                                             "\x1b[?1049l",
                                             "\x1b[c",
                                             "\x9b"
                                             "2J"};
    if (OneIn(3)) return kSequences[random_() % std::size(kSequences)];
    std::string g(1 + random_() % 300, '\0');
    for (char& c : g) c = static_cast<char>(random_() & 0xFF);
    return g;
  }
  bool OneIn(int n) { return random_() % static_cast<unsigned>(n) == 0; }

 private:
  std::mt19937 random_;
};

// Counts the valid fixes in a byte stream as a receiving end frames it: a
// "$" starts a sentence (again), a line feed ends it, more than 220
// characters drop it; a valid fix is "$GPRMC,...*HH" and a carriage return
// with the right upper-case checksum and status A.
class FixCounter {
 public:
  void Take(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '$') {
        collecting_ = true;
        sentence_.assign(1, c);
      } else if (collecting_ && c == '\n') {
        collecting_ = false;
        if (IsValidFix(sentence_)) ++count_;
      } else if (collecting_) {
        sentence_.push_back(c);
        if (sentence_.size() > 220) collecting_ = false;
      }
    }
  }
  long long Count() const { return count_; }

 private:
  static bool IsValidFix(const std::string& s) {
    // "$" + body + "*" + the upper-case checksum + CR, before the line feed.
    if (s.size() < 5) return false;
    const std::string body = s.substr(1, s.size() - 5);
    if (s + "\n" != testing_support::Sentence(body)) return false;
    if (body.rfind("GPRMC", 0) != 0) return false;
    const auto a = body.find(',');
    const auto b = a == std::string::npos ? a : body.find(',', a + 1);
    return b != std::string::npos && body.compare(b + 1, 2, "A,") == 0;
  }

  bool collecting_ = false;
  std::string sentence_;
  long long count_ = 0;
};

// nmeasim writing to a pipe; ended with SIGTERM when the object goes.
class Simulator {
 public:
  Simulator(const std::string& path, double rate, unsigned seed) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {path,
                                     "--device",
                                     "-",
                                     "--rate",
                                     Number(rate),
                                     "--bad-checksum",
                                     "2",
                                     "--noise",
                                     "2",
                                     "--no-fix",
                                     "60:5",
                                     "--seed",
                                     std::to_string(seed),
                                     "--start",
                                     "2024-05-17T09:30:00"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Simulator() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(fd_);
  }
  // What nmeasim has written so far; false once it has ended.
  bool Read(std::string& into) {
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      return false;
    }
  }

 private:
  static std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
};

struct Sample {
  double seconds;
  long rssKb;
  double cpuSeconds;
  long long bytes;
  std::uintmax_t logBytes;
};

long StatusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int Run(const Settings& settings) {
  e2e::Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  auto& serial = m.Serial();
  e2e::MonitorModel model(serial.SlavePath());
  Garbage garbage(settings.seed);
  FixCounter fixes;
  const std::string nmeasim = settings.nmeasim.empty()
                                  ? (testing_support::BinaryDir() / "nmeasim").string()
                                  : settings.nmeasim;
  auto simulator = std::make_unique<Simulator>(nmeasim, settings.rate, settings.seed);
  const auto log = m.LogPath();

  const double bytesPerSecond = settings.rate * kLineRate;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(settings.minutes * 60));
  auto nextSample = start;
  auto nextKey = start + std::chrono::seconds(30);
  std::vector<Sample> samples;
  long long sent = 0;
  bool failed = false;
  std::printf("%8s %12s %10s %12s %8s %8s\n", "seconds", "bytes sent", "fixes", "log bytes",
              "RSS kB", "CPU s");
  while (Clock::now() < end) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    // nmeasim paces itself; garbage of our own goes between its sentences.
    std::string got, chunk;
    if (!simulator->Read(got)) {
      std::fprintf(stderr, "soak: nmeasim ended\n");
      failed = true;
      break;
    }
    for (char c : got) {
      chunk.push_back(c);
      if (c == '\n' && garbage.OneIn(300)) chunk += garbage.Next();
    }
    const std::size_t n = chunk.size();
    if (n > 0) {
      model.Receive(chunk);
      fixes.Take(chunk);
      if (!t.WriteSerial(serial, chunk, Millis(10000))) {
        std::fprintf(stderr, "soak: the program stopped taking input after %lld bytes\n", sent);
        failed = true;
        break;
      }
      sent += static_cast<long long>(n);
    }
    if (now >= nextKey) {
      t.SendKeys(e2e::kF2);
      model.PressF2();
      nextKey += std::chrono::seconds(30);
    }
    if (now >= nextSample) {
      std::error_code ec;
      const auto size = std::filesystem::exists(log, ec) ? std::filesystem::file_size(log, ec) : 0;
      samples.push_back({elapsed, StatusKb(t.Pid(), "VmRSS:"), CpuSeconds(t.Pid()), sent, size});
      const Sample& s = samples.back();
      std::printf("%8.0f %12lld %10lld %12ju %8ld %8.2f\n", s.seconds, s.bytes, fixes.Count(),
                  s.logBytes, s.rssKb, s.cpuSeconds);
      std::fflush(stdout);
      nextSample += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(settings.sampleSeconds));
    }
    if (!t.Running()) {
      std::fprintf(stderr, "soak: the program ended by itself:\n%s\n",
                   e2e::AfterRestore(t).c_str());
      return 1;
    }
    // Read the screen until the next tick.
    const auto tick = now + Millis(10);
    t.WaitUntil([&] { return Clock::now() >= tick; }, Millis(10));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // One last fix, told apart by its date, shows that everything before it
  // was handled.
  const std::string last =
      testing_support::Sentence("GPRMC,235959.00,A,4429.694,N,01120.556,E,000.0,000.0,311299,,,A");
  simulator.reset();
  model.Receive(last);
  fixes.Take(last);
  const long long validFixes = fixes.Count();
  if (!failed && !t.WriteSerial(serial, last, Millis(10000))) failed = true;
  if (!failed) sent += static_cast<long long>(last.size());
  if (!failed && !t.WaitForText(10, 1, "Data=31/12/99,Ora UTC=23:59:59", Millis(60000))) {
    std::fprintf(stderr, "soak: the last fix is not shown\n%s", t.ScreenDump().c_str());
    failed = true;
  }
  t.Settle();
  const Sample final{seconds, StatusKb(t.Pid(), "VmRSS:"), CpuSeconds(t.Pid()), sent, 0};
  const long peakKb = StatusKb(t.Pid(), "VmHWM:");
  const std::string screenDiff = e2e::CompareRows(t, model, 1, 23);

  const std::string ended = e2e::EndWithEscape(t, Millis(10000));
  const std::string logged = m.LogFile().value_or("");
  std::size_t records = 0;
  for (std::size_t p = logged.find("GPRMC;"); p != std::string::npos;
       p = logged.find("GPRMC;", p + 1))
    ++records;

  // Memory after the first tenth of the run (buffers and the terminal
  // library settled) against the end.
  long warmKb = samples.empty() ? final.rssKb : samples.front().rssKb;
  for (const Sample& s : samples)
    if (s.seconds >= seconds / 10) {
      warmKb = s.rssKb;
      break;
    }
  long minKb = final.rssKb, maxKb = final.rssKb;
  for (const Sample& s : samples) {
    minKb = std::min(minKb, s.rssKb);
    maxKb = std::max(maxKb, s.rssKb);
  }
  const long growthKb = final.rssKb - warmKb;

  std::printf(
      "\nran %.1f min at %.0fx the line rate: %lld bytes (%.0f a second; the line "
      "takes %.0f)\n",
      seconds / 60, settings.rate, sent, static_cast<double>(sent) / seconds, bytesPerSecond);
  std::printf("stream from nmeasim; valid fixes sent %lld\n", validFixes);
  std::printf("model: verified %d, transfer errors %d, GPRMC shown %d, logged %d\n",
              model.Verified(), model.TransferErrors(), model.ShownRmc(), model.Logged());
  std::printf("FILEOUT.TXT: %zu bytes, %zu records; equals the model's log: %s\n", logged.size(),
              records, logged == model.Log() ? "yes" : "NO");
  std::printf("RSS kB: first %ld, after a tenth %ld, min %ld, max %ld, last %ld, peak %ld\n",
              samples.empty() ? -1 : samples.front().rssKb, warmKb, minKb, maxKb, final.rssKb,
              peakKb);
  std::printf("CPU: %.2f s in %.1f s (%.1f%%)\n", final.cpuSeconds, seconds,
              100 * final.cpuSeconds / seconds);
  std::printf("screen equals the model: %s\n", screenDiff.empty() ? "yes" : "NO");
  if (!screenDiff.empty()) std::printf("%s", screenDiff.c_str());
  std::printf("Escape ends it with status 0: %s\n", ended.empty() ? "yes" : ended.c_str());

  const bool ok = !failed && static_cast<long long>(records) == validFixes &&
                  model.Logged() == validFixes && logged == model.Log() && screenDiff.empty() &&
                  ended.empty() && growthKb <= 512;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--minutes" && hasValue) {
      s.minutes = std::atof(argv[++i]);
    } else if (a == "--rate" && hasValue) {
      s.rate = std::atof(argv[++i]);
    } else if (a == "--sample" && hasValue) {
      s.sampleSeconds = std::atof(argv[++i]);
    } else if (a == "--nmeasim" && hasValue) {
      s.nmeasim = argv[++i];
    } else if (a == "--seed" && hasValue) {
      s.seed = static_cast<unsigned>(std::atol(argv[++i]));
    } else {
      Usage();
      return 2;
    }
  }
  if (s.minutes <= 0 || s.rate <= 0 || s.sampleSeconds <= 0) {
    Usage();
    return 2;
  }
  try {
    return Run(s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
