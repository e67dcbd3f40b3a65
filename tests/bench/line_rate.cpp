// The line rate: 480 bytes a second of receiver output, in chunks of 8
// bytes, to the monitor (saving on, and a second one with saving off), to
// gpsd's gpsmon and to cat, each on its own serial line, at the same moments.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "support.h"
#include "support/test_support.h"

namespace bench {
namespace {

// A program fed the receiver's stream on its own serial line.
enum class Kind { kMonitor, kMonitorSavingOff, kGpsmon, kCat };
// The pid, terminal and descriptor belong to objects held elsewhere, which must outlive this
// entry. sent counts the stream's bytes this program's line has taken so far.
struct Fed {
  Kind kind;
  pid_t pid;
  e2e::TerminalSession* terminal;  // none for cat
  int serialFd;
  std::size_t sent = 0;
};

// Throws away whatever a program wrote back on its serial line.
void DrainSerial(int fd) {
  // Reading stops at the first call that yields nothing, so the descriptor must be non-blocking;
  // otherwise the loop would hang on an empty line.
  char scratch[4096];
  while (::read(fd, scratch, sizeof scratch) > 0) {
  }
}

// Numbers are medians over the runs, except the system calls, which come from one pair. The three
// flags that start true are cleared by a single program that fails its check.
struct LineFigures {
  double monitorPercent = 0, gpsmonPercent = 0, catPercent = 0, ratio = 0;
  double savingOffPercent = 0, savingOffRatio = 0;
  double monitorWakeUps = 0, gpsmonWakeUps = 0, catWakeUps = 0;  // per second
  double savingOffWakeUps = 0;
  double monitorTerminal = 0, gpsmonTerminal = 0;  // bytes per second
  double sentencesPerSecond = 0;
  double monitorCalls = 0, gpsmonCalls = 0;  // system calls per second
  std::string monitorCallNames, gpsmonCallNames;
  bool logExact = true;
  bool savingOffLogEmpty = true;
  bool gpsmonDecoded = true;
  bool haveGpsmon = false;
};

// A gpsmon pair member: the program and its serial line.
struct Gpsmon {
  // Members are destroyed in reverse order: the terminal session goes first, while its serial line
  // and working folder still exist.
  testing_support::TempDir dir;
  e2e::SerialPty serial;
  std::unique_ptr<e2e::TerminalSession> terminal;
};

// Starts the programs in rounds, feeds them the same bytes on one schedule through a warm-up, a
// measured window and a traced window, and only then checks the logs and screens.
LineFigures MeasureLineRate(const Options& o) {
  LineFigures r;
  const std::string gpsmonPath = FindProgram("gpsmon");
  r.haveGpsmon = !gpsmonPath.empty();
  // The stream has to outlast the three phases, with a second and 1024 bytes to spare. At 480 B/s,
  // phases of 5, 60 and 10 s make 76 s, or 36,480 + 1024 = 37,504 bytes.
  const double total = o.warmSeconds + o.lineSeconds + o.straceSeconds + 1;
  const Stream output = ReceiverOutput(static_cast<std::size_t>(total * kLineRate) + 1024);
  const std::string& stream = output.bytes;
  // Sentences per byte times bytes per second: 100 sentences in 6000 bytes at 480 B/s are 8 a
  // second.
  r.sentencesPerSecond = kLineRate * static_cast<double>(output.sentences) / stream.size();

  std::vector<std::unique_ptr<e2e::Monitor>> monitors, savingOff;
  std::vector<std::unique_ptr<Gpsmon>> gpsmons;
  std::vector<std::unique_ptr<e2e::SerialPty>> catLines;
  std::vector<Fed> fed;
  for (int i = 0; i < o.runs; ++i) {
    monitors.push_back(StartedMonitor());
    auto& m = *monitors.back();
    fed.push_back({Kind::kMonitor, m.Terminal().Pid(), &m.Terminal(), m.Serial().MasterFd()});
    savingOff.push_back(StartedMonitor());
    auto& off = *savingOff.back();
    // F1 turns saving off in this second monitor; its log is checked to be empty at the end.
    off.Terminal().SendKeys(e2e::kF1);
    fed.push_back(
        {Kind::kMonitorSavingOff, off.Terminal().Pid(), &off.Terminal(), off.Serial().MasterFd()});
    // The least any reader of the line can spend: cat into /dev/null.
    catLines.push_back(std::make_unique<e2e::SerialPty>());
    fed.push_back({Kind::kCat, StartCat(*catLines.back()), nullptr, catLines.back()->MasterFd()});
    // Without gpsmon a round has three programs, and the vectors for gpsmon stay empty.
    if (!r.haveGpsmon) continue;
    auto g = std::make_unique<Gpsmon>();
    e2e::TerminalSession::Options so;
    so.argv = {gpsmonPath, g->serial.SlavePath()};
    so.workDir = g->dir.path();
    // Started after the serial line exists, because the command line needs the path of its slave
    // end.
    g->terminal = std::make_unique<e2e::TerminalSession>(so);
    g->terminal->Settle(Millis(300));
    fed.push_back({Kind::kGpsmon, g->terminal->Pid(), g->terminal.get(), g->serial.MasterFd()});
    // Moving the unique_ptr leaves the Gpsmon object where it is, so the terminal pointer just
    // stored in fed stays valid.
    gpsmons.push_back(std::move(g));
  }
  std::vector<e2e::TerminalSession*> sessions;
  for (auto& f : fed)
    if (f.terminal) sessions.push_back(f.terminal);
  PumpAll(sessions, Millis(200));

  LineSchedule line;
  line.Start();
  // Feeds the lines for the given time, chunk by chunk on the schedule.
  auto feedFor = [&](double seconds) {
    // Chunks of 8 bytes at 480 B/s make 60 ticks a second, so 10 s adds 600. Counting from the
    // current tick lets successive calls carry on one schedule without a gap.
    const long until = line.Ticks() + static_cast<long>(seconds * kLineRate / kLineChunk);
    while (line.Ticks() < until) {
      // One due position is taken per tick and used for every line, so the programs get the same
      // bytes at the same moments.
      const std::size_t due = line.NextDue();
      for (auto& f : fed) f.sent = FeedUpTo(f.serialFd, stream, f.sent, due);
      // What gpsmon writes back has to be read, or it would pile up in the line's buffer.
      for (auto& g : gpsmons) DrainSerial(g->serial.MasterFd());
      PumpAll(sessions, Millis(1));
    }
  };
  // The warm-up keeps start-up costs out of the figures, as the first readings are taken after it.
  feedFor(o.warmSeconds);
  // Both vectors run parallel to fed, so index i means the same program before and after the
  // window.
  std::vector<Usage> before(fed.size());
  std::vector<std::size_t> transcriptBefore(fed.size());
  for (std::size_t i = 0; i < fed.size(); ++i) {
    before[i] = ReadUsage(fed[i].pid);
    transcriptBefore[i] = fed[i].terminal ? fed[i].terminal->Transcript().size() : 0;
  }
  const Clock::time_point windowStart = Clock::now();
  feedFor(o.lineSeconds);
  // The rates divide by the time that really passed, which may differ a little from the seconds
  // asked for.
  const double window = Seconds(Clock::now() - windowStart);
  std::vector<double> mon, gps, cat, ratio, monWake, gpsWake, catWake, monTerm, gpsTerm;
  std::vector<double> off, offRatio, offWake;
  for (std::size_t i = 0; i < fed.size(); ++i) {
    const Usage after = ReadUsage(fed[i].pid);
    // CPU time over wall time: 30 ms in a window of 60 s is 30,000,000 / 60,000,000,000 * 100 =
    // 0.05 %.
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
      // Terminal traffic is not kept for this kind; the traffic row covers the monitor with saving
      // on.
      case Kind::kMonitorSavingOff:
        off.push_back(percent);
        offWake.push_back(wake);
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
  // Each round adds one program of each kind, so index i is the same round in mon, off and gps.
  // Without gpsmon the loop does not run.
  for (std::size_t i = 0; i < gps.size(); ++i) {
    ratio.push_back(mon[i] / gps[i]);
    offRatio.push_back(off[i] / gps[i]);
  }
  r.savingOffPercent = Median(off);
  r.savingOffRatio = Median(offRatio);
  r.savingOffWakeUps = Median(offWake);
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
    std::vector<pid_t> traced;
    // The monitor comes first and gpsmon second, if present. The results below rely on this order:
    // index 0 is the monitor's, index 1 gpsmon's.
    for (Kind kind : {Kind::kMonitor, Kind::kGpsmon})
      for (const Fed& f : fed)
        if (f.kind == kind) {
          traced.push_back(f.pid);
          break;
        }
    const std::vector<pid_t> tracers = AttachStrace(strace, traced, dir.path());
    const auto traceStart = Clock::now();
    // The lines are still fed while strace is attached, so the calls counted are those made under
    // the same load.
    feedFor(o.straceSeconds);
    const double traceWindow = Seconds(Clock::now() - traceStart);
    // On SIGINT strace detaches and writes its summary; it is then reaped before the file is read,
    // so that the file is complete.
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
    // The terminal's address identifies the monitor's entry in fed, which tells how far its line
    // got.
    for (const Fed& f : fed)
      if (f.terminal == &monitors[i]->Terminal()) sent = f.sent;
    e2e::MonitorModel model(monitors[i]->Serial().SlavePath());
    // The model gets exactly the bytes this monitor was sent, so a fix cut off at the end of the
    // feed is not expected in the log.
    model.Receive(std::string_view(stream).substr(0, sent));
    if (monitors[i]->LogFile().value_or("") != model.Log()) r.logExact = false;
    // A missing file and an empty one both pass, since either means nothing was logged.
    if (!savingOff[i]->LogFile().value_or("").empty()) r.savingOffLogEmpty = false;
  }
  for (const Fed& f : fed)
    if (f.kind == Kind::kCat) StopCat(f.pid);
  for (auto& g : gpsmons) {
    bool seen = false;
    // Looks for RMC on rows 1 to 25 and stops at the first hit. One gpsmon without it clears the
    // flag for the whole run.
    for (int row = 1; row <= 25 && !seen; ++row)
      seen = g->terminal->RowText(row).find("RMC") != std::string::npos;
    if (!seen) r.gpsmonDecoded = false;
  }
  return r;
}

}  // namespace

void ReportLineRate(const Options& o) {
  const LineFigures line = MeasureLineRate(o);
  const std::string span = Fmt("%.0f s", o.lineSeconds);
  // One percent of an hour is 36 s, hence the factor: 0.05 % is 1.8 s/h. A log that differs is
  // flagged beside the figure instead of ending the run.
  Row("Line rate 480 B/s, " + span + ": CPU, % of one core (s per hour)",
      Fmt("%.4f %%", line.monitorPercent) + Fmt(" (%.2f s/h)", line.monitorPercent * 36) +
          (line.logExact ? "" : " LOG NOT EXACT"),
      line.haveGpsmon ? "gpsmon " + Fmt("%.4f %%", line.gpsmonPercent) +
                            Fmt(" (%.2f s/h)", line.gpsmonPercent * 36) +
                            (line.gpsmonDecoded ? "" : " (no RMC on its screen)")
                      : "gpsmon missing",
      line.haveGpsmon ? Fmt("%.3f", line.ratio) : "", "< 0.1 %, ratio < 0.33");
  Row("Line rate, saving off: CPU, % of one core (s per hour)",
      Fmt("%.4f %%", line.savingOffPercent) + Fmt(" (%.2f s/h)", line.savingOffPercent * 36) +
          (line.savingOffLogEmpty ? "" : " LOG WRITTEN"),
      line.haveGpsmon ? "gpsmon, as above" : "",
      line.haveGpsmon ? Fmt("%.3f", line.savingOffRatio) : "", "");
  // The ratio is left blank when cat's CPU time reads as zero, which would otherwise be a division
  // by zero.
  Row("Line rate: the least a reader of the line spends, same run", "",
      "cat pty > /dev/null " + Fmt("%.4f %%", line.catPercent) +
          Fmt(" (%.2f s/h)", line.catPercent * 36),
      line.catPercent > 0 ? Fmt("%.2f", line.monitorPercent / line.catPercent) : "", "");
  Row("Line rate: wake-ups per second (saving on; off)",
      Fmt("%.1f", line.monitorWakeUps) + "; " + Fmt("%.1f", line.savingOffWakeUps),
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
  // The yardstick is a program that redraws the full screen for every sentence, so the ratio shows
  // how much of that traffic the monitor really sends.
  const double repaint = kFullRepaintBytes * line.sentencesPerSecond;
  Row("Terminal traffic at the line rate, bytes/s",
      Fmt("%.0f B/s", line.monitorTerminal) +
          (line.haveGpsmon ? " (gpsmon " + Fmt("%.0f B/s)", line.gpsmonTerminal) : ""),
      "full 80x25 repaint per sentence " + Fmt("%.0f B/s", repaint) +
          Fmt(" (%.1f sentences/s)", line.sentencesPerSecond),
      Fmt("%.3f", line.monitorTerminal / repaint), "changed cells only");
}

}  // namespace bench
