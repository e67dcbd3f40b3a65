// Idle: monitors started on their serial lines and left with no key and no
// byte; a second set under strace counts system calls.
#include <signal.h>

#include <optional>

#include "support.h"
#include "support/test_support.h"

namespace bench {
namespace {

// Medians over the runs. syscalls stays empty when strace is not installed, so a missing tool
// cannot pass for a count of 0.
struct IdleFigures {
  double cpuMs = 0;
  double wakeUps = 0;
  std::optional<double> syscalls;
  std::string syscallNames;
};

// CPU time and wake-ups come from the plain set and system calls from the traced one, because
// strace slows what it traces and would spoil the first two.
IdleFigures MeasureIdle(const Options& o) {
  IdleFigures result;
  std::vector<std::unique_ptr<e2e::Monitor>> plain, traced;
  std::vector<e2e::TerminalSession*> sessions;
  for (int i = 0; i < o.runs; ++i) plain.push_back(StartedMonitor());
  const std::string strace = FindProgram("strace");
  if (!strace.empty())
    for (int i = 0; i < o.runs; ++i) traced.push_back(StartedMonitor());
  for (auto& m : plain) sessions.push_back(&m->Terminal());
  for (auto& m : traced) sessions.push_back(&m->Terminal());
  PumpAll(sessions, Millis(300));

  // strace on the second set: attach first, then the window starts.
  testing_support::TempDir dir;
  // The order here carries through: tracer i watches traced monitor i and its summary is read from
  // the file named i.
  std::vector<pid_t> tracedPids;
  for (auto& m : traced) tracedPids.push_back(m->Terminal().Pid());
  const std::vector<pid_t> tracers =
      strace.empty() ? std::vector<pid_t>{} : AttachStrace(strace, tracedPids, dir.path());

  // Read after strace has attached, so that start-up work stays out of the window.
  std::vector<Usage> before;
  for (auto& m : plain) before.push_back(ReadUsage(m->Terminal().Pid()));
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(o.idleSeconds));
  while (Clock::now() < end) PumpAll(sessions, Millis(100));
  std::vector<double> cpu, wake;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const Usage after = ReadUsage(plain[i]->Terminal().Pid());
    cpu.push_back((after.cpuNs - before[i].cpuNs) / 1e6);
    wake.push_back(static_cast<double>(after.wakeUps - before[i].wakeUps));
  }
  // SIGINT makes strace detach and write its summary.
  for (pid_t t : tracers) ::kill(t, SIGINT);
  std::vector<double> calls;
  for (std::size_t i = 0; i < tracers.size(); ++i) {
    // The summary is complete only once strace has exited, so it is reaped before its file is
    // read.
    Reap(tracers[i]);
    const auto [total, names] =
        ParseStraceSummary(testing_support::ReadFile(dir.path() / std::to_string(i)));
    calls.push_back(static_cast<double>(total));
    // Names already contained in the joined text are skipped, so runs with the same calls list
    // them once.
    if (!names.empty() && result.syscallNames.find(names) == std::string::npos)
      result.syscallNames += (result.syscallNames.empty() ? "" : "; ") + names;
  }
  result.cpuMs = Median(cpu);
  result.wakeUps = Median(wake);
  if (!calls.empty()) result.syscalls = Median(calls);
  return result;
}

}  // namespace

void ReportIdle(const Options& o) {
  const IdleFigures idle = MeasureIdle(o);
  const std::string span = Fmt("%.0f s", o.idleSeconds);
  Row("Idle " + span + ": CPU time", Fmt("%.3f ms", idle.cpuMs), "", "", "nothing");
  Row("Idle " + span + ": wake-ups (voluntary context switches)", Fmt("%.0f", idle.wakeUps), "", "",
      "0");
  Row("Idle " + span + ": system calls (strace -c -f)",
      idle.syscalls ? Fmt("%.0f", *idle.syscalls) +
                          (idle.syscallNames.empty() ? "" : " (" + idle.syscallNames + ")")
                    : "strace missing",
      "", "", "0");
}

}  // namespace bench
