/*
 * Sends messages and a rewritable progress line through one buffered sink, which keeps their
 * order; a message waits there until Flush, the next progress line or a full buffer.
 */
#include "reporter.h"

#include <unistd.h>

#include <cstdio>

namespace fileout2gpx {

namespace {

// Must view a whole literal: Progress passes data() to %s, which needs the terminating NUL.
constexpr std::string_view kProgram = "fileout2gpx";
// Inputs above this size get a progress line when standard error is a terminal.
constexpr std::uint64_t kProgressThreshold = 50ull << 20;
constexpr std::chrono::milliseconds kProgressInterval{250};

}  // namespace

StderrReporter::StderrReporter(const volatile std::sig_atomic_t* stop)
    : terminal_(::isatty(STDERR_FILENO) == 1), sink_(STDERR_FILENO, stop) {}

void StderrReporter::Warn(std::string_view message) {
  ClearProgress();
  line_.assign(kProgram);
  line_ += ": ";
  line_ += message;
  line_ += '\n';
  sink_.Write(line_);
}

void StderrReporter::Progress(std::uint64_t done, std::uint64_t total) {
  if (!terminal_) return;
  // With the total unknown (0), the bytes read so far are compared instead, so the line first
  // appears at 50 MB read.
  if (total == 0 ? done < kProgressThreshold : total < kProgressThreshold) return;
  const auto now = std::chrono::steady_clock::now();
  // After ClearProgress the interval is not applied, so an erased line returns at the next call.
  if (shown_ && now - lastShown_ < kProgressInterval) return;
  lastShown_ = now;
  char text[128];
  const std::uint64_t mb = done >> 20;
  int length;
  if (total == 0) {
    length = std::snprintf(text, sizeof text, "\r%s: %llu MB read\x1b[K", kProgram.data(),
                           static_cast<unsigned long long>(mb));
  } else {
    length = std::snprintf(text, sizeof text, "\r%s: %llu of %llu MB (%llu%%)\x1b[K",
                           kProgram.data(), static_cast<unsigned long long>(mb),
                           static_cast<unsigned long long>(total >> 20),
                           static_cast<unsigned long long>(done * 100 / total));
  }
  sink_.Write(std::string_view(text, static_cast<std::size_t>(length)));
  sink_.Flush();
  shown_ = true;
}

void StderrReporter::ClearProgress() {
  if (!shown_) return;
  // Only buffered, so the erasure goes out just ahead of the message queued next.
  sink_.Write("\r\x1b[K");
  shown_ = false;
}

}  // namespace fileout2gpx
