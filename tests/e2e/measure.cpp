// Measurements of the real program through its pseudo-terminals. Not tests:
// run by hand, with NMEAWATCH_BINARY_DIR set to a build folder.
//
//   nmeawatch_e2e_measure throughput [megabytes] [gga]
//     writes megabytes of valid sentences to the serial line as fast as it
//     takes them and times how long the program needs to have shown the last
//     one; "gga" sends no GPRMC, so nothing is logged.
//   nmeawatch_e2e_measure idle [seconds]
//     the CPU time the program uses while nothing arrives.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

// User plus system CPU time of a process, in seconds (/proc/<pid>/stat).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int Throughput(double megabytes, bool withRmc) {
  // A receiver's burst: RMC with a valid fix (so every one is logged) and
  // GGA, each with its own time; or GGA alone.
  std::string stream;
  const std::size_t target = static_cast<std::size_t>(megabytes * 1024 * 1024);
  for (int i = 0; stream.size() < target; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d", (i / 3600) % 24, (i / 60) % 60, i % 60);
    if (withRmc)
      stream += testing_support::Sentence(std::string("GPRMC,") + time +
                                          ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    stream += testing_support::Sentence(std::string("GPGGA,") + time +
                                        ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  }
  e2e::Monitor m;
  m.StartOnSerial();
  m.Terminal().Settle();
  const double cpuBefore = CpuSeconds(m.Terminal().Pid());
  const auto start = std::chrono::steady_clock::now();
  if (!m.Replay(stream, '~', e2e::Millis(600000))) {
    std::fprintf(stderr, "the program did not show the end of the stream\n");
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds(m.Terminal().Pid()) - cpuBefore;
  const auto log = m.LogFile();
  std::printf("%zu bytes in %.3f s: %.0f bytes/s; program CPU %.3f s; FILEOUT.TXT %zu bytes\n",
              stream.size(), seconds, stream.size() / seconds, cpu, log ? log->size() : 0);
  m.Terminal().SendEscape();
  m.Terminal().WaitForExit();
  return 0;
}

int Idle(double seconds) {
  e2e::Monitor m;
  m.StartOnSerial();
  m.Terminal().Settle();
  const double before = CpuSeconds(m.Terminal().Pid());
  // Nothing arrives; the terminal is still read so the program never blocks on it.
  m.Terminal().WaitUntil([] { return false; }, e2e::Millis(static_cast<long>(seconds * 1000)));
  const double used = CpuSeconds(m.Terminal().Pid()) - before;
  std::printf("idle for %.1f s: program CPU %.3f s (%.3f%%)\n", seconds, used,
              100.0 * used / seconds);
  m.Terminal().SendEscape();
  m.Terminal().WaitForExit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "throughput";
  try {
    if (mode == "throughput")
      return Throughput(argc > 2 ? std::atof(argv[2]) : 4.0,
                        !(argc > 3 && std::string(argv[3]) == "gga"));
    if (mode == "idle") return Idle(argc > 2 ? std::atof(argv[2]) : 10.0);
    std::fprintf(stderr, "usage: %s throughput [megabytes] [gga] | idle [seconds]\n", argv[0]);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
