// Bursts: receiver output written into the serial line as fast as it takes
// it, beside cat; GPRMC fixes each logged and fsync'd, beside the disk alone;
// memory after a million sentences.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "fault_support.h"
#include "support.h"

namespace bench {
namespace {

// cat draining a serial pseudo-terminal into /dev/null: bytes per second.
double CatRate(const std::string& stream) {
  e2e::SerialPty line;
  const pid_t pid = StartCat(line);
  // Bytes read before the stream, such as those cat needs to start, are taken out of the count
  // through this base.
  const long base = ReadUsage(pid).rchar;
  const auto start = Clock::now();
  if (!line.Write(stream, Millis(600000))) Fail("cat does not take the stream");
  // A finished Write means only that the line took the bytes. The clock runs on until cat has read
  // as many as the stream holds, which the 1 ms poll can overstate slightly.
  while (ReadUsage(pid).rchar - base < static_cast<long>(stream.size()))
    std::this_thread::sleep_for(Millis(1));
  const double seconds = Seconds(Clock::now() - start);
  StopCat(pid);
  return stream.size() / seconds;
}

// Speed and cost of one burst; here a megabyte is 1048576 bytes.
struct MonitorBurst {
  double bytesPerSecond = 0;
  double cpuMsPerMegabyte = 0;
};

// The monitor with saving off, from first byte to the last one shown.
MonitorBurst MonitorBurstRate(const std::string& stream) {
  auto m = StartedMonitor();
  // F1 switches saving off. The pause lets the key take effect before the usage and the clock are
  // read.
  m->Terminal().SendKeys(e2e::kF1);
  m->Terminal().Settle(Millis(200));
  const Usage before = ReadUsage(m->Terminal().Pid());
  const auto start = Clock::now();
  if (!m->Replay(stream, '~', Millis(600000)))
    Fail("the monitor did not show the end of the burst");
  const double seconds = Seconds(Clock::now() - start);
  const Usage after = ReadUsage(m->Terminal().Pid());
  // A log file here means F1 did not take effect, and the figures would include the cost of
  // saving.
  if (m->LogFile()) Fail("the monitor logged with saving off");
  // Nanoseconds become milliseconds, then are spread over the megabytes: 50,000,000 ns for
  // 2,097,152 bytes is 50 ms over 2 MB, or 25 ms/MB.
  return {stream.size() / seconds,
          (after.cpuNs - before.cpuNs) / 1e6 / (stream.size() / 1048576.0)};
}

// The lines of stream that begin with prefix.
std::string LinesStartingWith(const std::string& stream, std::string_view prefix) {
  std::string out;
  for (std::size_t at = 0; at < stream.size();) {
    // With no line feed left, find gives npos and min falls back to the last byte, so an
    // unfinished last line runs to the end. In "ab\ncd" the lines end at 3 and at 5.
    const std::size_t end = std::min(stream.find('\n', at), stream.size() - 1) + 1;
    const std::string_view line(stream.data() + at, end - at);
    if (line.substr(0, prefix.size()) == prefix) out += line;
    at = end;
  }
  return out;
}

// Bursts of the stream beside cat, pair after pair.
void BurstRow(const Options& o, const std::string& what, const std::string& burst) {
  // The ratio is taken within each pair, whose two bursts run one after the other, so a slow spell
  // of the machine tends to weigh on both. The median of these ratios can differ from the ratio of
  // the two medians shown.
  std::vector<double> catRates, monRates, ratios, cpu;
  for (int run = 0; run < o.runs; ++run) {
    const double c = CatRate(burst);
    const MonitorBurst m = MonitorBurstRate(burst);
    catRates.push_back(c);
    monRates.push_back(m.bytesPerSecond);
    ratios.push_back(m.bytesPerSecond / c);
    cpu.push_back(m.cpuMsPerMegabyte);
  }
  // The burst's size is counted in units of 1048576 bytes, the rates in units of 1,000,000. An
  // empty what marks the full mix of sentences, the one row with a target.
  Row(Fmt("Burst %.1f MB", burst.size() / 1048576.0) + what + ", saving off: bytes/s",
      Fmt("%.2f MB/s", Median(monRates) / 1e6) + Fmt(" (CPU %.0f ms/MB)", Median(cpu)),
      "cat pty > /dev/null " + Fmt("%.2f MB/s", Median(catRates) / 1e6),
      Fmt("%.2f", Median(ratios)), what.empty() ? ">= 0.5" : "");
}

// Records a second the disk alone takes the way the log writes them: open
// for appending, one write, fsync, close.
double DiskRecordRate(const fs::path& dir, const std::string& record, long count) {
  // The file lies in the folder passed in, so the disk is timed on the file system that holds the
  // log.
  const std::string path = (dir / "FSYNC.TXT").string();
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot open " + path + ": " + std::strerror(errno));
    // A short write counts as a failure, and fsync runs only after a complete write.
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
        ::fsync(fd) != 0)
      Fail("cannot write " + path + ": " + std::strerror(errno));
    ::close(fd);
  }
  const double seconds = Seconds(Clock::now() - start);
  // Removed after the clock has been read, so the deletion costs the rate nothing.
  fs::remove(path);
  return count / seconds;
}

std::string FileSystemOf(const fs::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return "?";
  // The cast keeps a number with its top bit set, such as 0x9123683E, from comparing as negative
  // where long has 32 bits. Types without a case are shown in hex.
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

}  // namespace

void ReportBursts(const Options& o) {
  const std::string burst =
      ReceiverOutput(static_cast<std::size_t>(o.burstMegabytes * 1048576)).bytes;
  BurstRow(o, "", burst);
  // GPGGA alone: reception, framing and checksum, with nothing to show but
  // the activity line.
  std::string gga = LinesStartingWith(burst, "$GPGGA");
  while (gga.size() < burst.size()) gga += gga;
  // Doubling keeps the sentences whole and ends at no less than the burst's size and below twice
  // that. It relies on the burst holding at least one GPGGA, since an empty string doubled stays
  // empty.
  BurstRow(o, " of GPGGA alone", gga);
}

// Times the monitor with saving on, then checks its log against the independent model and times
// the disk with records of the same size in the same folder.
void ReportSaving(const Options& o) {
  const std::string stream = faults::Joined(faults::FixSentences(o.records), 0, o.records);
  std::vector<double> monitor, disk;
  // Covers all runs: one log that differs clears it for good.
  bool exact = true;
  std::string fileSystem;
  for (int run = 0; run < o.runs; ++run) {
    auto m = StartedMonitor();
    fileSystem = FileSystemOf(m->Folder());
    const auto start = Clock::now();
    if (!m->Replay(stream, '~', Millis(600000)))
      Fail("the monitor did not show the end of the saving burst");
    const double seconds = Seconds(Clock::now() - start);
    // The model works out the expected log from the same bytes, after the clock has stopped.
    e2e::MonitorModel model(m->Serial().SlavePath());
    model.Receive(stream);
    // The count guards against a stream that yields fewer records than asked for, which comparing
    // the two logs would not reveal. A missing file compares as an empty log.
    if (model.Logged() != o.records || m->LogFile().value_or("") != model.Log()) exact = false;
    monitor.push_back(o.records / seconds);
    // The disk gets a record of average length: a log of 6000 bytes with 100 records gives 60
    // bytes. At most 5000 are written, which is enough for a rate.
    disk.push_back(DiskRecordRate(m->Folder(),
                                  model.Log().substr(0, model.Log().size() / o.records),
                                  std::min(o.records, 5000L)));
  }
  const double records = Median(monitor), diskRecords = Median(disk);
  Row(Fmt("Burst of %.0f GPRMC, saving on: records/s, each fsync'd", o.records),
      Fmt("%.0f /s", records) + (exact ? ", every record exact" : ", RECORDS DIFFER"),
      "disk alone (open, write, fsync, close) " + Fmt("%.0f /s", diskRecords) + " on " + fileSystem,
      Fmt("%.2f", records / diskRecords), ">= 1000 /s, exact");
}

void ReportMemory(const Options& o) {
  // o.sentences whole sentences of receiver output.
  Stream output = ReceiverOutput(static_cast<std::size_t>(o.sentences) * 80);
  std::size_t end = 0;
  for (long i = 0; i < o.sentences && end != std::string::npos; ++i)
    end = output.bytes.find('\n', end) + 1;
  // Cuts the stream just after a line feed, so it ends on a whole sentence.
  output.bytes.resize(std::min(end, output.bytes.size()));
  // Counted again from the bytes kept, so the row names the number really sent.
  const long sentences =
      static_cast<long>(std::count(output.bytes.begin(), output.bytes.end(), '\n'));
  const std::string_view stream = output.bytes;
  std::vector<double> start, after;
  for (int run = 0; run < o.runs; ++run) {
    auto m = StartedMonitor();
    m->Terminal().SendKeys(e2e::kF1);
    m->Terminal().Settle(Millis(200));
    // VmHWM is a high-water mark and does not fall, so the later reading minus this one is the
    // growth of the peak.
    start.push_back(static_cast<double>(ReadUsage(m->Terminal().Pid()).hwmKb));
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < stream.size(); at += kPiece)
      if (!m->Terminal().WriteSerial(m->Serial(), stream.substr(at, kPiece), Millis(600000)))
        Fail("the monitor does not take the stream");
    // The stream has already gone out; this waits for the monitor to show its end, so the peak
    // covers the handling of all of it.
    if (!m->Replay("", '~', Millis(600000))) Fail("the monitor did not show the end of the stream");
    after.push_back(static_cast<double>(ReadUsage(m->Terminal().Pid()).hwmKb));
  }
  const double startKb = Median(start), afterKb = Median(after);
  // "flat" is the target, and the signed difference beside it is the measurement.
  Row(Fmt("Peak RSS (VmHWM): at start, after %.0f sentences", sentences),
      Fmt("%.0f kB", startKb) + Fmt(" -> %.0f kB", afterKb), "", "",
      "flat (" + Fmt("%+.0f kB", afterKb - startKb) + ")");
}

}  // namespace bench
