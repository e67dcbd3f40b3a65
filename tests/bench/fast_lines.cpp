// Fast lines: receiver output at 115200 and at 921600 baud, in the chunks
// a USB adapter hands on at those rates, to the monitor (saving off) and to
// cat, each on its own serial line, at the same moments. CPU time and
// wake-ups side by side, the time from the last byte of a GPRMC written to
// the screen showing it (or a later fix), and the screen compared with the
// independent model once the line stops.
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "support.h"
#include "support/test_support.h"

namespace bench {
namespace {

struct FastLine {
  int baud;
  std::size_t chunk;  // bytes a write
  double perSecond;   // writes a second
};
// 115200 baud carries 11520 bytes a second, 921600 baud 92160.
constexpr FastLine kFastLines[] = {
    {115200, 184, 62.5},
    {921600, 369, 250},
};

struct FastFigures {
  double monitorPercent = 0, catPercent = 0, ratio = 0;
  double monitorWakeUps = 0, catWakeUps = 0;
  std::vector<double> latencies;  // ms, the first monitor's
  double window = 0;
  bool logEmpty = true;
  std::string screenDiffers;  // the first difference from the model, if any
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Where each GPRMC of the stream ends, by what row 10 shows once it is
// handled ("Data=dd/mm/yy,Ora UTC=hh:mm:ss", from the independent model):
// the fixes' indices by that text, and their ends in the stream.
struct FixIndex {
  std::unordered_map<std::string, std::size_t> byRow10;
  std::vector<std::size_t> ends;  // one past each fix's line feed
};

FixIndex IndexFixes(const std::string& stream, const std::string& port) {
  FixIndex index;
  e2e::MonitorModel model(port);
  std::size_t handled = 0;
  for (std::size_t at = stream.find("$GPRMC"); at != std::string::npos;
       at = stream.find("$GPRMC", at + 1)) {
    const std::size_t end = stream.find('\n', at) + 1;
    if (end == 0) break;
    model.Receive(std::string_view(stream).substr(handled, end - handled));
    handled = end;
    std::u32string row;
    for (int column = 1; column <= 30; ++column)
      row.push_back(e2e::Cp437(model.Cell(10, column).value_or(' ')));
    index.byRow10.emplace(e2e::Utf8(row), index.ends.size());
    index.ends.push_back(end);
  }
  return index;
}

FastFigures MeasureFastLine(const Options& o, const FastLine& fast) {
  FastFigures r;
  const double rate = static_cast<double>(fast.chunk) * fast.perSecond;
  const double total = o.warmSeconds + o.fastSeconds + 1;
  const Stream output = ReceiverOutput(static_cast<std::size_t>(total * rate) + 1024);
  const std::string& stream = output.bytes;

  struct Fed {
    pid_t pid;
    int serialFd;
    std::size_t sent = 0;
  };
  std::vector<std::unique_ptr<e2e::Monitor>> monitors;
  std::vector<std::unique_ptr<e2e::SerialPty>> catLines;
  std::vector<Fed> fedMonitors, fedCats;
  for (int i = 0; i < o.runs; ++i) {
    monitors.push_back(StartedMonitor());
    auto& m = *monitors.back();
    m.Terminal().SendKeys(e2e::kF1);
    fedMonitors.push_back({m.Terminal().Pid(), m.Serial().MasterFd()});
    catLines.push_back(std::make_unique<e2e::SerialPty>());
    fedCats.push_back({StartCat(*catLines.back()), catLines.back()->MasterFd()});
  }
  std::vector<e2e::TerminalSession*> sessions;
  for (auto& m : monitors) sessions.push_back(&m->Terminal());
  PumpAll(sessions, Millis(200));
  std::vector<e2e::TerminalSession*> others(sessions.begin() + 1, sessions.end());

  // Byte to screen on the first monitor: a fix's time runs from the write of
  // the chunk with its last byte until row 10 shows it or a later fix (at
  // these rates several fixes may come between two screen updates).
  const FixIndex fixes = IndexFixes(stream, monitors[0]->Serial().SlavePath());
  std::vector<std::optional<Clock::time_point>> sentAt(fixes.ends.size());
  std::size_t nextSent = 0, nextShown = 0;
  bool timing = false;
  e2e::TerminalSession& watched = monitors[0]->Terminal();
  auto watch = [&] {
    const auto it = fixes.byRow10.find(watched.Text(10, 1, 30));
    if (it == fixes.byRow10.end() || it->second < nextShown) return false;
    const auto now = Clock::now();
    for (; nextShown <= it->second && nextShown < nextSent; ++nextShown)
      if (timing && sentAt[nextShown]) r.latencies.push_back(Ms(now - *sentAt[nextShown]));
    return false;
  };

  LineSchedule line(rate, fast.chunk);
  line.Start();
  auto feedFor = [&](double seconds) {
    const long until = line.Ticks() + static_cast<long>(seconds * fast.perSecond);
    while (line.Ticks() < until) {
      // Reads the first monitor's screen until the next chunk is due, the
      // others' after each chunk without waiting.
      const auto left = std::chrono::duration_cast<Millis>(line.NextTime() - Clock::now());
      watched.WaitUntil(watch, std::max(left, Millis(0)));
      const std::size_t due = line.NextDue();
      for (auto& f : fedMonitors) f.sent = FeedUpTo(f.serialFd, stream, f.sent, due);
      for (auto& f : fedCats) f.sent = FeedUpTo(f.serialFd, stream, f.sent, due);
      const auto wrote = Clock::now();
      for (; nextSent < fixes.ends.size() && fixes.ends[nextSent] <= fedMonitors[0].sent;
           ++nextSent)
        if (timing) sentAt[nextSent] = wrote;
      PumpAll(others, Millis(0));
    }
  };
  feedFor(o.warmSeconds);
  std::vector<Usage> monBefore, catBefore;
  for (const auto& f : fedMonitors) monBefore.push_back(ReadUsage(f.pid));
  for (const auto& f : fedCats) catBefore.push_back(ReadUsage(f.pid));
  timing = true;
  const Clock::time_point windowStart = Clock::now();
  feedFor(o.fastSeconds);
  r.window = Seconds(Clock::now() - windowStart);
  timing = false;
  std::vector<double> mon, cat, ratio, monWake, catWake;
  for (std::size_t i = 0; i < fedMonitors.size(); ++i) {
    const Usage m = ReadUsage(fedMonitors[i].pid), c = ReadUsage(fedCats[i].pid);
    mon.push_back((m.cpuNs - monBefore[i].cpuNs) / (r.window * 1e9) * 100);
    cat.push_back((c.cpuNs - catBefore[i].cpuNs) / (r.window * 1e9) * 100);
    monWake.push_back((m.wakeUps - monBefore[i].wakeUps) / r.window);
    catWake.push_back((c.wakeUps - catBefore[i].wakeUps) / r.window);
    ratio.push_back(cat.back() > 0 ? mon.back() / cat.back() : 0);
  }
  r.monitorPercent = Median(mon);
  r.catPercent = Median(cat);
  r.ratio = Median(ratio);
  r.monitorWakeUps = Median(monWake);
  r.catWakeUps = Median(catWake);

  // Once the line stops, every monitor's screen is what the bytes it got
  // must make, and nothing was logged.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    e2e::MonitorModel model(monitors[i]->Serial().SlavePath());
    model.PressF1();  // saving off, before the first byte
    model.Receive(std::string_view(stream).substr(0, fedMonitors[i].sent));
    const std::string differs = e2e::WaitForRows(monitors[i]->Terminal(), model);
    if (!differs.empty() && r.screenDiffers.empty()) r.screenDiffers = differs;
    if (!monitors[i]->LogFile().value_or("").empty()) r.logEmpty = false;
  }
  for (const auto& f : fedCats) StopCat(f.pid);
  return r;
}

}  // namespace

void ReportFastLines(const Options& o) {
  for (const FastLine& fast : kFastLines) {
    const FastFigures f = MeasureFastLine(o, fast);
    const std::string line = Fmt("%.0f baud", fast.baud) + Fmt(", %.0f-byte chunks", fast.chunk) +
                             Fmt(" %g a second", fast.perSecond);
    std::string checks;
    if (!f.screenDiffers.empty()) checks += " SCREEN DIFFERS: " + f.screenDiffers;
    if (!f.logEmpty) checks += " LOG WRITTEN";
    Row("Fast line " + line + ", saving off, " + Fmt("%.0f s", f.window) +
            ": CPU, % of one core (s per hour)",
        Fmt("%.4f %%", f.monitorPercent) + Fmt(" (%.2f s/h)", f.monitorPercent * 36) + checks,
        "cat pty > /dev/null " + Fmt("%.4f %%", f.catPercent) +
            Fmt(" (%.2f s/h)", f.catPercent * 36),
        Fmt("%.2f", f.ratio), "<= 0.7 x cat");
    Row("Fast line " + Fmt("%.0f baud", fast.baud) + ": wake-ups per second (saving off)",
        Fmt("%.1f", f.monitorWakeUps), "cat " + Fmt("%.1f", f.catWakeUps), "",
        "about 20, whatever the rate");
    Row("Fast line " + Fmt("%.0f baud", fast.baud) +
            ": byte to screen, last byte of a GPRMC written to row 10 showing it or a later "
            "fix (" +
            std::to_string(f.latencies.size()) + " fixes, saving off)",
        Fmt("median %.1f ms", Median(f.latencies)) +
            Fmt(", p95 %.1f ms", Percentile(f.latencies, 95)) +
            Fmt(", max %.1f ms", Percentile(f.latencies, 100)),
        "", "", "<= 50 ms p95");
  }
}

}  // namespace bench
