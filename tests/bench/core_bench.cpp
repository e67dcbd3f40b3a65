// The program's logic alone, on the in-memory platform: received bytes through
// reception, framing, checksum, field splitting and the GPRMC display (and
// the record log, held in memory), with no device in the way. The bytes are
// what nmeasim sends, made with its own generator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/core.h"
#include "nmea/checksum.h"
#include "nmea/framing.h"
#include "nmeasim/generator.h"
#include "rmc/display.h"
#include "rmc/fields.h"
#include "rmc/record_log.h"
#include "support/memory_platform.h"

namespace bench {
namespace {

// At least `bytes` of nmeasim's receiver output (no faults), whole seconds
// from a fixed start time; counts the sentences into `sentences`.
std::string ReceiverStream(std::size_t bytes, long* sentences) {
  nmeasim::Scenario scenario;
  scenario.startTime = 1780272000;  // 2026-06-01 00:00:00 UTC
  nmeasim::Generator generator(scenario);
  std::string out;
  while (out.size() < bytes) out += generator.NextBurst();
  *sentences = static_cast<long>(std::count(out.begin(), out.end(), '\n'));
  return out;
}

// A port that serves the same bytes again on every Refill().
class LoopPort : public platform::ByteSource {
 public:
  explicit LoopPort(std::string bytes) : bytes_(std::move(bytes)) {}
  bool InputPending() override { return pos_ < bytes_.size(); }
  char ReadChar() override { return bytes_[pos_++]; }
  std::string_view Waiting() const override { return std::string_view(bytes_).substr(pos_); }
  void Consume(std::size_t count) override { pos_ += std::min(count, bytes_.size() - pos_); }
  void ClosePort() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void Refill() { pos_ = 0; }
  std::size_t Size() const { return bytes_.size(); }

 protected:
  void OpenParsed(const platform::OpenRequest&) override { open_ = true; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  bool open_ = false;
};

// The program's logic on a port that repeats its bytes.
struct Rig {
  explicit Rig(std::string bytes, std::int16_t saveFlag)
      : port(std::move(bytes)), saveFlag(saveFlag) {}

  platform::MemoryConsole console;
  platform::MemoryFileStore files;
  LoopPort port;
  std::int16_t saveFlag;
  app::Core core{console, port, files, saveFlag};
};

// 64 kB of receiver output per round: one handler run, then the screen is
// brought up to date once, as the shell does when the input runs dry.
void BM_ReceiveAndShow(benchmark::State& state) {
  long sentences = 0;
  Rig rig(ReceiverStream(64 * 1024, &sentences), static_cast<std::int16_t>(state.range(0)));
  for (auto _ : state) {
    rig.port.Refill();
    rig.core.ReceiveHandler();
    rig.console.Present();
    rig.files.content.clear();
  }
  if (rig.core.Reception().transferErrors != 0)
    state.SkipWithError("a sentence failed its checksum");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rig.port.Size()));
  state.SetItemsProcessed(state.iterations() * sentences);
  state.SetLabel(state.range(0) ? "saving on (log in memory)" : "saving off");
}
BENCHMARK(BM_ReceiveAndShow)->Arg(0)->Arg(1);

void BM_ComputeChecksum(benchmark::State& state) {
  const std::string body = "GPRMC,123456,A,4426.296,N,01120.072,E,005.2,045.0,231226,002.1,E";
  for (auto _ : state) {
    benchmark::DoNotOptimize(nmea::ChecksumText(nmea::ComputeChecksum(body)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ComputeChecksum);

void BM_SplitFields(benchmark::State& state) {
  const std::string body = "GPRMC,123456,A,4426.296,N,01120.072,E,005.2,045.0,231226,002.1,E";
  rmc::FieldTable fields;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fields.SplitFields(body));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitFields);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
