// Latency as the user sees it, through the terminal emulator: from the last
// byte of a GPRMC fix written to the serial line until its date and time
// show on row 10, and from F2 typed until its test line shows on row 9, while
// receiver output arrives at the line rate.
#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "support.h"

namespace bench {
namespace {

// A monitor whose serial line gets stream at the line rate.
class LineFedMonitor {
 public:
  explicit LineFedMonitor(std::string stream) : stream_(std::move(stream)) {}

  e2e::Monitor& Monitor() { return *monitor_; }
  e2e::TerminalSession& Terminal() { return monitor_->Terminal(); }
  std::size_t Sent() const { return sent_; }
  bool Done() const { return sent_ == stream_.size(); }
  const std::string& Stream() const { return stream_; }

  void Start() { line_.Start(); }
  // Waits for the next chunk's moment, reading the screen meanwhile and
  // calling watch() after everything read, then writes the chunk. Returns
  // when the chunk went out.
  Clock::time_point Step(const std::function<void()>& watch) {
    const auto left = std::chrono::duration_cast<Millis>(line_.NextTime() - Clock::now());
    Terminal().WaitUntil(
        [&] {
          watch();
          return false;
        },
        std::max(left, Millis(0)));
    sent_ = FeedUpTo(monitor_->Serial().MasterFd(), stream_, sent_, line_.NextDue());
    return Clock::now();
  }

 private:
  std::unique_ptr<e2e::Monitor> monitor_ = StartedMonitor();
  std::string stream_;
  LineSchedule line_;
  std::size_t sent_ = 0;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Where each GPRMC of the stream ends, and what row 10 shows once it is
// handled: "Data=dd/mm/yy,Ora UTC=hh:mm:ss", from the independent model.
struct Fix {
  std::size_t end;  // one past its line feed
  std::string row10;
};

std::vector<Fix> FixesOf(const std::string& stream, const std::string& port) {
  std::vector<Fix> fixes;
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
    fixes.push_back({end, e2e::Utf8(row)});
  }
  return fixes;
}

// Milliseconds from the last byte of each fix written to its row 10 shown,
// for `count` fixes after the first two.
std::vector<double> ByteToScreen(int count, bool saving) {
  constexpr int kWarm = 2;
  LineFedMonitor line(ReceiverSeconds(count + kWarm + 1).bytes);
  auto& t = line.Terminal();
  if (!saving) {
    t.SendKeys(e2e::kF1);
    t.Settle(Millis(200));
  }
  const std::vector<Fix> fixes = FixesOf(line.Stream(), line.Monitor().Serial().SlavePath());
  if (fixes.size() < static_cast<std::size_t>(count + kWarm)) Fail("nmeasim sent too few fixes");
  std::vector<double> latencies;
  std::size_t next = 0;                   // the fix awaited
  std::optional<Clock::time_point> sent;  // when its last byte went out
  const auto timeout = Clock::now() + std::chrono::seconds(60 + count * 2);
  line.Start();
  while (next < static_cast<std::size_t>(count + kWarm)) {
    if (Clock::now() > timeout) Fail("row 10 did not show a fix\n" + t.ScreenDump());
    const Clock::time_point wrote = line.Step([&] {
      if (!sent || t.Text(10, 1, 30) != fixes[next].row10) return;
      if (next >= kWarm) latencies.push_back(Ms(Clock::now() - *sent));
      sent.reset();
      ++next;
    });
    if (!sent && next < fixes.size() && line.Sent() >= fixes[next].end) sent = wrote;
  }
  if (saving && !line.Monitor().LogFile()) Fail("saving on, yet nothing logged");
  if (!saving && line.Monitor().LogFile()) Fail("the monitor logged with saving off");
  return latencies;
}

// Milliseconds from F2 typed to its test line shown on row 9, `count`
// times, with F1 before each so that the digit changes: F1 then F2 shows 0,
// F1 then F2 shows 1, and so on.
std::vector<double> KeyToScreen(int count) {
  // A press every half second, F1 a fifth of a second before F2, at a
  // moment that falls anywhere between the line's chunks.
  constexpr double kEvery = 0.5, kF1Ahead = 0.2;
  LineFedMonitor line(
      ReceiverOutput(static_cast<std::size_t>(kLineRate * (count * kEvery + 3))).bytes);
  auto& t = line.Terminal();
  std::vector<double> latencies;
  int presses = 0;
  bool f1 = false;
  std::optional<Clock::time_point> pressed;
  std::string want;
  line.Start();
  const auto start = Clock::now();
  auto at = [&](double seconds) {
    return start + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(1.0 + seconds));
  };
  while (presses < count) {
    if (line.Done()) Fail("the stream ended before the last F2 showed\n" + t.ScreenDump());
    line.Step([&] {
      const auto now = Clock::now();
      if (pressed) {
        if (t.Text(9, 1, static_cast<int>(want.size())) != want) return;
        latencies.push_back(Ms(Clock::now() - *pressed));
        pressed.reset();
        f1 = false;
        ++presses;
        return;
      }
      if (!f1 && now >= at(presses * kEvery)) {
        t.SendKeys(e2e::kF1);
        f1 = true;
      } else if (f1 && now >= at(presses * kEvery + kF1Ahead)) {
        want = "PROVA PRESSIONE TASTO F2 " + std::to_string(presses % 2 == 0 ? 0 : 1) + " ";
        t.SendKeys(e2e::kF2);
        pressed = Clock::now();
      }
    });
  }
  return latencies;
}

std::string Spread(const std::vector<double>& ms) {
  return Fmt("median %.1f ms", Median(ms)) + Fmt(", p95 %.1f ms", Percentile(ms, 95)) +
         Fmt(", max %.1f ms", Percentile(ms, 100));
}

}  // namespace

void ReportLatency(const Options& o) {
  const std::vector<double> on = ByteToScreen(o.fixes, true);
  const std::vector<double> off = ByteToScreen(o.fixes, false);
  const std::vector<double> keys = KeyToScreen(o.fixes);
  const std::string line = "480 B/s in 8-byte chunks";
  const auto n = [](const std::vector<double>& v) { return std::to_string(v.size()); };
  Row("Byte to screen, saving on: last byte of a GPRMC written to its time on row 10 (" + n(on) +
          " fixes, " + line + ")",
      Spread(on), "", "", "<= 100 ms p95");
  Row("Byte to screen, saving off (" + n(off) + " fixes, " + line + ")", Spread(off), "", "", "");
  Row("Key to screen: F2 typed to its test line on row 9, after F1 (" + n(keys) +
          " presses, fixes arriving at " + line + ")",
      Spread(keys), "", "", "<= 20 ms p95");
}

}  // namespace bench
