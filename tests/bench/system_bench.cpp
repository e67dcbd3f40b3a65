// The real program on pseudo-terminals, measured the way it runs in the field,
// beside programs that do the same job: gpsmon (gpsd's monitor, opening the
// device directly) at the line rate, and cat draining a pseudo-terminal into
// /dev/null (at the line rate and for bursts), the least any reader of the
// line can spend. Every program under measurement has its own serial
// pseudo-terminal; the monitor and gpsmon have their own terminal too, read
// through a terminal emulator. The receiver's output comes from nmeasim.
//
// CPU time is the scheduler's run time of the process (/proc/PID/schedstat,
// nanoseconds, every thread), wake-ups are its voluntary context switches
// (each time it blocked and was woken again), memory is VmHWM. Each figure is
// the median of several runs; each ratio pairs two programs in the same run.
// Latencies are taken through the terminal emulator: from a byte written or
// a key typed until the screen shows what it makes.
//
// Prints one Markdown table (and the machine it ran on). Not a test: run by
// scripts/bench. Options: --runs N, --idle-seconds S, --line-seconds S,
// --fast-seconds S, --burst-mb M, --records N, --sentences N, --fixes N (latency samples),
// --core CSV (Google Benchmark output of nmeawatch_core_bench to fold into
// the table), --only LIST (some of idle,line,fast,burst,saving,
// latency,memory).
//
// The parts: idle.cpp, line_rate.cpp, fast_lines.cpp, bursts.cpp (bursts, saving, memory),
// latency.cpp; support.{h,cpp} what they share.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace bench {
namespace {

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

std::string CpuModel() {
  std::istringstream in(ReadProc("/proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "?";
}

void ReportCore(const std::string& csv) {
  for (const CoreRow& c : ReadCore(csv)) {
    std::string value;
    if (c.bytesPerSecond > 0) value += Fmt("%.1f MB/s", c.bytesPerSecond / 1e6);
    if (c.itemsPerSecond > 0)
      value += (value.empty() ? "" : ", ") + Fmt("%.0f", c.itemsPerSecond) +
               (c.name.find("Split") != std::string::npos ? " bodies/s" : " sentences/s");
    if (c.itemsPerSecond == 0) value += Fmt(" (%.1f ns each)", c.nsPerItem);
    Row("Core, in memory: " + c.name + (c.label.empty() ? "" : " (" + c.label + ")"), value, "", "",
        "");
  }
}

int Run(const Options& o) {
  utsname u{};
  ::uname(&u);
  std::printf("Machine: %ld CPUs (nproc), %s, Linux %s\n\n", ::sysconf(_SC_NPROCESSORS_ONLN),
              CpuModel().c_str(), u.release);
  std::printf("Each figure is the median of %d runs.\n\n", o.runs);
  std::printf("Receiver output from nmeasim.\n\n");
  Row("Figure", "nmeawatch", "Reference, same run", "Ratio", "Target");
  Row("---", "---", "---", "---", "---");
  if (o.Runs("idle")) ReportIdle(o);
  if (o.Runs("line")) ReportLineRate(o);
  if (o.Runs("fast")) ReportFastLines(o);
  if (o.Runs("latency")) ReportLatency(o);
  if (o.Runs("burst")) ReportBursts(o);
  if (o.Runs("saving")) ReportSaving(o);
  if (!o.coreCsv.empty()) ReportCore(o.coreCsv);
  if (o.Runs("memory")) ReportMemory(o);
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
    else if (a == "--fast-seconds")
      o.fastSeconds = std::atof(next().c_str());
    else if (a == "--burst-mb")
      o.burstMegabytes = std::atof(next().c_str());
    else if (a == "--records")
      o.records = std::max(1L, std::atol(next().c_str()));
    else if (a == "--sentences")
      o.sentences = std::max(1L, std::atol(next().c_str()));
    else if (a == "--fixes")
      o.fixes = std::max(1, std::atoi(next().c_str()));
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
