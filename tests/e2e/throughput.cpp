// How fast the program takes bytes through a pseudo-terminal serial line: it
// writes megabytes of valid sentences as fast as the line takes them and
// times how long the program needs to have shown the last one. Not a test:
// run it by hand, e.g.  NMEAWATCH_BINARY_DIR=build nmeawatch_e2e_throughput 8
// (megabytes; add "gga" for a stream without GPRMC, so nothing is logged).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 4.0;
  const bool withRmc = !(argc > 2 && std::string(argv[2]) == "gga");
  try {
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
    const auto start = std::chrono::steady_clock::now();
    if (!m.Replay(stream, '~', e2e::Millis(600000))) {
      std::fprintf(stderr, "the program did not show the end of the stream\n");
      return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto log = m.LogFile();
    std::printf("%zu bytes in %.3f s: %.0f bytes/s (%.0f kB/s); FILEOUT.TXT %zu bytes\n",
                stream.size(), seconds, stream.size() / seconds, stream.size() / seconds / 1000,
                log ? log->size() : 0);
    m.Terminal().SendEscape();
    m.Terminal().WaitForExit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
