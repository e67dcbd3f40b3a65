// nmeawatch_soak: runs nmeawatch for a long time against a simulated
// receiver at many times the line rate, with faults mixed into the stream,
// and checks that its memory stays flat, that every valid fix is logged, and
// that it never fails. Run by scripts/soak, not by ctest.
//
// The stream comes from nmeasim when its path is given (--nmeasim: paced by
// nmeasim itself, with its wrong checksums, line noise and lost fixes, and
// garbage of our own put between its sentences), otherwise from the small
// receiver below: second after second GPRMC (status V for five seconds of
// every minute), GPGGA, GPGSA, and every fifth second three GPGSV, with wrong
// checksums, lower-case checksums, a stray byte inside a sentence, a sentence
// without its carriage return, overlong sentences, and garbage between
// sentences (random bytes, terminal escape sequences). Every GPRMC with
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
  std::string nmeasim;  // the simulator's path; empty: the built-in receiver
};

void Usage() {
  std::fputs(
      "usage: nmeawatch_soak [--minutes M] [--rate N] [--sample SECONDS] [--seed S]\n"
      "                      [--nmeasim PATH]\n"
      "Runs nmeawatch against a simulated receiver (nmeasim at PATH, or a built-in\n"
      "one) at N times the line rate (100) with faults mixed in for M minutes (60);\n"
      "prints memory and log figures.\n",
      stderr);
}

std::string Checksum(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return hex;
}

// The simulated receiver and the faults of its line.
class Stream {
 public:
  explicit Stream(unsigned seed) : random_(seed) {}

  // The bytes of the next simulated second.
  std::string NextSecond() {
    const int s = second_++;
    const bool fix = s % 60 < 55;
    const int t = s % 86400, day = 1 + s / 86400 % 28;
    char time[16], date[8];
    std::snprintf(time, sizeof time, "%02d%02d%02d.00", t / 3600, t / 60 % 60, t % 60);
    std::snprintf(date, sizeof date, "%02d0524", day);
    std::string out;
    char body[160];
    if (fix) {
      const double lat = 4429.694 + 0.001 * (s % 5000), lon = 1120.556 + 0.0013 * (s % 5000);
      std::snprintf(body, sizeof body, "GPRMC,%s,A,%08.3f,N,%09.3f,E,%05.1f,%05.1f,%s,002.3,E,A",
                    time, lat, lon, 5.0 + s % 7, 45.0 + s % 30, date);
    } else {
      std::snprintf(body, sizeof body, "GPRMC,%s,V,,,,,,,%s,,,N", time, date);
    }
    out += Sentence(body, fix);
    std::snprintf(body, sizeof body, "GPGGA,%s,4429.694,N,01120.556,E,%d,08,0.9,54.4,M,46.9,M,,",
                  time, fix ? 1 : 0);
    out += Sentence(body, false);
    out += Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1", false);
    if (s % 5 == 0) {
      for (int k = 1; k <= 3; ++k) {
        std::snprintf(body, sizeof body, "GPGSV,3,%d,11,%02d,03,111,00,04,15,270,00,06,01,010,00",
                      k, 3 * k);
        out += Sentence(body, false);
      }
    }
    return out;
  }

  // Random bytes or a terminal escape sequence, to go between sentences.
  std::string Garbage() {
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

  long long ValidFixes() const { return validFixes_; }
  long long Sentences() const { return sentences_; }
  long long Faulty() const { return faulty_; }

 private:
  // One sentence as the line delivers it; a fault spoils it now and then.
  std::string Sentence(const std::string& body, bool validFix) {
    ++sentences_;
    std::string s = "$" + body + "*" + Checksum(body) + "\r\n";
    std::string before;
    if (OneIn(100)) before = Garbage();
    bool spoiled = true;
    if (OneIn(40)) {
      s[s.size() - 3] = s[s.size() - 3] == '0' ? '1' : '0';  // wrong checksum
    } else if (OneIn(80) && s.find_first_of("ABCDEF", s.size() - 4) != std::string::npos) {
      const auto p = s.find_first_of("ABCDEF", s.size() - 4);
      s[p] = static_cast<char>(s[p] - 'A' + 'a');  // lower-case checksum
    } else if (OneIn(60)) {
      // One stray byte inside: any but 0 (no change to the checksum), "$"
      // and the line feed (which frame sentences).
      char c;
      do c = static_cast<char>(random_() & 0xFF);
      while (c == 0 || c == '$' || c == '\n');
      s.insert(1 + random_() % (body.size() + 1), 1, c);
    } else if (OneIn(100)) {
      s.erase(s.size() - 2, 1);  // line feed alone
    } else if (OneIn(200)) {
      s = "$GPRMC," + std::string(230 + random_() % 50, '7') + "\r\n";  // overlong
    } else {
      spoiled = false;
    }
    if (spoiled) ++faulty_;
    if (validFix && !spoiled) ++validFixes_;
    return before + s;
  }

  std::mt19937 random_;
  int second_ = 0;
  long long validFixes_ = 0, sentences_ = 0, faulty_ = 0;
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
    if (s.size() < 5 || s.back() != '\r' || s[s.size() - 4] != '*') return false;
    const std::string body = s.substr(1, s.size() - 5);
    if (Checksum(body) != s.substr(s.size() - 3, 2)) return false;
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
  testing_support::TempDir dir;
  e2e::SerialPty serial;
  e2e::TerminalSession::Options o;
  o.argv = {e2e::MonitorBinary().string()};
  o.workDir = dir.path();
  e2e::TerminalSession t(o);
  if (!t.WaitForText(15, 30, "Quale porta com usi ")) {
    std::fprintf(stderr, "soak: no port prompt\n%s", t.ScreenDump().c_str());
    return 1;
  }
  t.SendKeys(serial.SlavePath());
  t.SendKeys(e2e::kEnter);
  if (!t.WaitForText(22, 42, "Wait for receive GPS data on ")) {
    std::fprintf(stderr, "soak: no waiting line\n%s", t.ScreenDump().c_str());
    return 1;
  }
  e2e::MonitorModel model(serial.SlavePath());
  Stream stream(settings.seed);
  FixCounter fixes;
  std::unique_ptr<Simulator> simulator;
  if (!settings.nmeasim.empty())
    simulator = std::make_unique<Simulator>(settings.nmeasim, settings.rate, settings.seed);
  const auto log = dir.path() / "FILEOUT.TXT";

  const double bytesPerSecond = settings.rate * kLineRate;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(settings.minutes * 60));
  auto nextSample = start;
  auto nextKey = start + std::chrono::seconds(30);
  std::vector<Sample> samples;
  std::string pending;
  long long sent = 0;
  bool failed = false;
  std::printf("%8s %12s %10s %12s %8s %8s\n", "seconds", "bytes sent", "fixes", "log bytes",
              "RSS kB", "CPU s");
  while (Clock::now() < end) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    std::string chunk;
    if (simulator) {
      // nmeasim paces itself; garbage of our own goes between its sentences.
      std::string got;
      if (!simulator->Read(got)) {
        std::fprintf(stderr, "soak: nmeasim ended\n");
        failed = true;
        break;
      }
      for (char c : got) {
        chunk.push_back(c);
        if (c == '\n' && stream.OneIn(300)) chunk += stream.Garbage();
      }
    } else {
      const auto due = static_cast<long long>(elapsed * bytesPerSecond);
      while (static_cast<long long>(pending.size()) < due - sent) pending += stream.NextSecond();
      const std::size_t n = static_cast<std::size_t>(std::max(0LL, due - sent));
      chunk = pending.substr(0, n);
      pending.erase(0, n);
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
                   t.Transcript().substr(t.Transcript().rfind("\x1b[?1049l") + 1).c_str());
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
      "$GPRMC,235959.00,A,4429.694,N,01120.556,E,000.0,000.0,311299,,,A*" +
      Checksum("GPRMC,235959.00,A,4429.694,N,01120.556,E,000.0,000.0,311299,,,A") + "\r\n";
  // The rest of the built-in receiver's last second goes out first.
  simulator.reset();
  const std::string rest = pending + last;
  model.Receive(rest);
  fixes.Take(rest);
  const long long validFixes = fixes.Count();
  if (!failed && !t.WriteSerial(serial, rest, Millis(10000))) failed = true;
  if (!failed) sent += static_cast<long long>(pending.size());
  if (!failed && !t.WaitForText(10, 1, "Data=31/12/99,Ora UTC=23:59:59", Millis(60000))) {
    std::fprintf(stderr, "soak: the last fix is not shown\n%s", t.ScreenDump().c_str());
    failed = true;
  }
  t.Settle();
  const Sample final{seconds, StatusKb(t.Pid(), "VmRSS:"), CpuSeconds(t.Pid()), sent, 0};
  const long peakKb = StatusKb(t.Pid(), "VmHWM:");
  const std::string screenDiff = e2e::CompareRows(t, model, 1, 23);

  t.SendEscape();
  const auto status = t.WaitForExit(Millis(10000));
  const std::string logged = testing_support::ReadFile(log);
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
  if (settings.nmeasim.empty()) {
    std::printf(
        "sentences %lld, with a fault %lld; valid fixes sent %lld (the receiver's count "
        "%lld)\n",
        stream.Sentences(), stream.Faulty(), validFixes, stream.ValidFixes() + 1);
  } else {
    std::printf("stream from nmeasim; valid fixes sent %lld\n", validFixes);
  }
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
  std::printf("exit: %s\n",
              status ? (status->exited ? ("status " + std::to_string(status->code)).c_str()
                                       : "killed by a signal")
                     : "still running");

  // nmeasim sends 100 receiver seconds a second, which do not fill the line.
  const bool simulatorPaced = !settings.nmeasim.empty();
  const bool counted = simulatorPaced || stream.ValidFixes() + 1 == validFixes;
  const bool ok = !failed && counted && static_cast<long long>(records) == validFixes &&
                  model.Logged() == validFixes && logged == model.Log() && screenDiff.empty() &&
                  status && status->exited && status->code == 0 && growthKb <= 512 &&
                  (simulatorPaced || static_cast<double>(sent) >= 0.9 * bytesPerSecond * seconds);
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
