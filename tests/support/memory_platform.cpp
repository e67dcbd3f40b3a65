/*
 * Stands in for console, keyboard, serial port, event loop and log, so that a test can run the
 * program from a script without devices. A test fills a timeline; when the program waits, checks
 * at its front run, and then an event is delivered or time passes on a simulated clock. Delivery
 * puts a key in the keyboard's queue, bytes in the port's buffer, or sets the stop signal, and the
 * program picks these up through its usual reads. The event source holds references to the same
 * keyboard and port the test uses. Log text reaches the visible content only when the file is
 * closed.
 */
#include "support/memory_platform.h"

#include <algorithm>

#include "platform/device_error.h"
#include "platform/line_editor.h"

namespace platform {

// Takes one scripted answer per call. An answer with keys goes through EditLine, one key text at a
// time; otherwise its text is fed to a LineEditor and returned, or nullopt for an abandoned input.
std::optional<std::string> MemoryConsole::ReadLine(std::string_view prompt) {
  if (atPrompt) atPrompt();
  // The answer is typed into the same line editor a terminal uses, so the
  // row shows what it would show there.
  if (answers_.empty()) throw DeviceError("line input: the script has no answer left");
  Answer next = std::move(answers_.front());
  answers_.pop_front();
  promptsShown.append(prompt);
  if (!next.keys.empty()) {
    std::deque<std::string> keys(next.keys.begin(), next.keys.end());
    return EditLine(
        prompt, cursorShown_,
        [&]() -> std::optional<std::string> {
          if (keys.empty()) return std::nullopt;
          std::string key = std::move(keys.front());
          keys.pop_front();
          return key;
        },
        []() -> bool { throw DeviceError("line input: the script's keys end the line nowhere"); });
  }
  LineEditor editor(model_, prompt);
  std::optional<std::string> answer = std::move(next.text);
  // The editor has already been given the prompt by now, so an abandoned input differs from an
  // answered one only in that nothing is typed.
  if (!answer) return std::nullopt;
  for (const char c : *answer) editor.Key(std::string_view(&c, 1));
  editor.Key("\r");
  return answer;
}

void MemoryConsole::Present() {
  ++presents;
  model_.ClearMarks();
}

std::string ScriptedKeyboard::PollKey() {
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

// Accepts digits whose PortNumber is at least 1, or text starting with "/"; empty text fails both
// tests and throws.
void ScriptedSerialPort::OpenParsed(const OpenRequest& request) {
  const std::string_view port = request.portText;
  const bool numbered =
      !port.empty() && port.find_first_not_of("0123456789") == port.npos && PortNumber(port) >= 1;
  if (!numbered && port.substr(0, 1) != "/")
    throw DeviceError("cannot open serial port \"" + request.portText + "\": names no port");
  // Recorded before the refusal below, so a test also sees the failed attempts in opened, and
  // speed holds the refused request's baud.
  opened.push_back(request);
  speed = request.baud;
  if (refuseOpens > 0) {
    --refuseOpens;
    throw DeviceError("cannot open serial port " + request.portText + ": No such file or directory",
                      ENOENT);
  }
  open_ = true;
  kept_.reset();
}

// The order matters: hangUpAt throws as soon as that many bytes are read, even if more were
// received, while Lose() throws only after the whole input is read. With input held back by
// KeepToWhatWaits, a lost port therefore still answers false.
bool ScriptedSerialPort::InputPending() {
  if (!IsOpen()) return false;
  if (hangUpAt && readPos_ >= *hangUpAt) throw PortLost("serial port hung up");
  if (readPos_ < Served()) return true;
  if (lost_ && readPos_ >= input_.size())
    throw PortLost("serial port " + opened.back().portText + " hung up");
  return false;
}

void ScriptedSerialPort::ClosePort() {
  // What an open port had not read goes with it.
  if (open_) readPos_ = input_.size();
  open_ = false;
  lost_ = false;
}

// Bytes that came during the current run are dropped too, or NewRun would serve them later as if
// received at the new speed.
void ScriptedSerialPort::SetSpeed(long baud) {
  if (!IsOpen()) throw DeviceError("cannot set the speed: no serial port is open");
  speed = baud;
  speedsSet.push_back(baud);
  readPos_ = input_.size();
  arrived_.clear();
}

// The speeds are compared on arrival, so a later SetSpeed does not change how bytes already here
// read. At a wrong speed '$' (0x24) becomes 0xA4 and a line feed (0x0A) becomes 0x8A.
void ScriptedSerialPort::Receive(std::string_view bytes) {
  std::string& into = InRun() ? arrived_ : input_;
  if (receiverSpeed == 0 || receiverSpeed == speed) {
    into.append(bytes);
    return;
  }
  for (const char c : bytes) into.push_back(static_cast<char>(c | '\x80'));
}

// Call only after InputPending() has returned true: the position is not checked here.
char ScriptedSerialPort::ReadChar() {
  ++charsRead;
  return input_[readPos_++];
}

// The view points into input_. Receive leaves that string alone during a run, which keeps the view
// usable until the run is over.
std::string_view ScriptedSerialPort::Waiting() const {
  if (!IsOpen()) return {};
  return std::string_view(input_).substr(readPos_, Served() - readPos_);
}

// A count beyond what is served is cut to it, so charsRead grows only by bytes really taken.
void ScriptedSerialPort::Consume(std::size_t count) {
  count = std::min(count, Served() - readPos_);
  charsRead += count;
  readPos_ += count;
}

ScriptedEvents& ScriptedEvents::Key(std::string_view key) {
  timeline_.push_back({Kind::kKey, std::string(key), 0, {}});
  return *this;
}

ScriptedEvents& ScriptedEvents::Bytes(std::string_view bytes) {
  timeline_.push_back({Kind::kBytes, std::string(bytes), 0, {}});
  return *this;
}

ScriptedEvents& ScriptedEvents::Signal(int signo) {
  timeline_.push_back({Kind::kSignal, {}, signo, {}});
  return *this;
}

ScriptedEvents& ScriptedEvents::Lose() {
  timeline_.push_back({Kind::kLose, {}, 0, {}});
  return *this;
}

ScriptedEvents& ScriptedEvents::Pass(std::chrono::milliseconds time) {
  Event event{Kind::kPass, {}, 0, {}};
  event.time = time;
  timeline_.push_back(std::move(event));
  return *this;
}

ScriptedEvents& ScriptedEvents::Then(std::function<void()> check) {
  timeline_.push_back({Kind::kCheck, {}, 0, std::move(check)});
  return *this;
}

Wake ScriptedEvents::WaitForInput() {
  ++waits;
  // Every scripted wait stands for one that blocks.
  BringUpToDate();
  // Nothing here clears the stop signal, so once one is delivered every later wait returns kSignal
  // and leaves the rest of the timeline untouched.
  if (stopSignal_ != 0) return Wake::kSignal;
  RunChecks();
  if (timeline_.empty()) throw DeviceError("waiting for input: the script has no event left");
  Event event = std::move(timeline_.front());
  timeline_.pop_front();
  // Without a deadline the whole time passes in one wait.
  if (event.kind == Kind::kPass) {
    now_ += event.time;
    return Wake::kInput;
  }
  return Deliver(event);
}

Wake ScriptedEvents::WaitForInputUntil(Clock::time_point deadline) {
  ++waits;
  deadlines.push_back(deadline);
  BringUpToDate();
  if (stopSignal_ != 0) return Wake::kSignal;
  RunChecks();
  if (timeline_.empty()) throw DeviceError("waiting for input: the script has no event left");
  Event& next = timeline_.front();
  if (next.kind != Kind::kPass) {
    // Moved out before the pop, which destroys the element next refers to.
    Event event = std::move(next);
    timeline_.pop_front();
    return Deliver(event);
  }
  return TimePasses(next, deadline);
}

// Bytes or a loss at the front stay in the timeline for a later wait on the port, and hold back
// any key scripted behind them.
Wake ScriptedEvents::WaitForKeyUntil(Clock::time_point deadline) {
  ++waits;
  deadlines.push_back(deadline);
  BringUpToDate();
  if (stopSignal_ != 0) return Wake::kSignal;
  RunChecks();
  if (timeline_.empty()) throw DeviceError("waiting for a key: the script has no event left");
  Event& next = timeline_.front();
  if (next.kind == Kind::kKey || next.kind == Kind::kSignal) {
    Event event = std::move(next);
    timeline_.pop_front();
    return Deliver(event);
  }
  if (next.kind == Kind::kPass) return TimePasses(next, deadline);
  // What the port would bring waits for the port: the deadline comes first.
  now_ = std::max(now_, deadline);
  return Wake::kTimeout;
}

// With Pass(500ms) first and a deadline 200 ms away, the clock moves 200 ms, 300 ms stay in the
// script and the wait times out. A next deadline 300 ms away is then met exactly, which counts as
// the time having passed: the event goes and the result is kInput.
Wake ScriptedEvents::TimePasses(Event& pass, Clock::time_point deadline) {
  if (now_ + pass.time <= deadline) {
    now_ += pass.time;
    timeline_.pop_front();
    return Wake::kInput;
  }
  // A deadline already behind the clock uses up no scripted time and never turns the clock back.
  if (deadline > now_) {
    pass.time -= std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_);
    now_ = deadline;
  }
  return Wake::kTimeout;
}

void ScriptedEvents::RunChecks() {
  while (!timeline_.empty() && timeline_.front().kind == Kind::kCheck) {
    // Taken off the timeline before it runs, so the check sees Remaining() without itself and may
    // add events.
    const std::function<void()> check = std::move(timeline_.front().check);
    timeline_.pop_front();
    check();
  }
}

Wake ScriptedEvents::Deliver(Event& event) {
  switch (event.kind) {
    case Kind::kKey:
      keyboard_.Press(std::move(event.data));
      return Wake::kInput;
    case Kind::kBytes:
      serial_.Receive(event.data);
      return Wake::kInput;
    case Kind::kSignal:
      stopSignal_ = event.signo;
      return Wake::kSignal;
    case Kind::kLose:
      serial_.Lose();
      return Wake::kInput;
    case Kind::kCheck:
    case Kind::kPass:
      break;  // taken by the waits
  }
  return Wake::kInput;
}

void MemoryFileStore::OpenAppend(std::string_view name) {
  if (appendProblem)
    throw DeviceError("cannot open log file " + appendProblem->path + ": " + appendProblem->reason);
  openName = std::string(name);
  ++opens;
  isOpen = true;
  pending_.clear();
}

void MemoryFileStore::WriteFile(std::string_view text) {
  pending_.append(text);
}

// The hook runs while the text is still pending, so it sees content without this file's text; if
// it throws, the file stays open.
void MemoryFileStore::CloseFile() {
  RunBeforeSync();
  content += pending_;
  pending_.clear();
  isOpen = false;
}

std::optional<AppendProblem> MemoryFileStore::CheckAppend(std::string_view name) const {
  ++checks;
  checkedName = name;
  return appendProblem;
}

}  // namespace platform
