// The platform in memory: a console that is only its screen model, keys and
// received bytes that come from a script, and a log held in a string.
//
// How this works: a test lays out what happens while the program is idle as a
// timeline of events (keys pressed, bytes arriving, a signal). Each time the
// program waits for input, ScriptedEvents delivers the next event. When the
// timeline is used up the wait fails with a DeviceError, so a script that
// forgets its final Escape ends the run instead of hanging it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/file_store.h"
#include "platform/keyboard.h"

namespace platform {

class MemoryConsole : public Console {
 public:
  // Answers for ReadLine, used in order; each is echoed after the prompt.
  // Nothing stands for an abandoned input (Escape at the prompt).
  void AddAnswer(std::optional<std::string> answer) { answers_.push_back({std::move(answer), {}}); }
  // Keys typed at the prompt instead, one key text each (Enter or Escape
  // last), read through the line input the devices use: the extended keys go
  // to the WhenOtherKey hook there.
  void AddKeys(std::vector<std::string> keys) {
    answers_.push_back({std::nullopt, std::move(keys)});
  }
  std::optional<std::string> ReadLine(std::string_view prompt) override;
  void Beep() override { ++beeps; }
  void Present() override;

  int beeps = 0;
  int presents = 0;
  std::string promptsShown;
  // Runs at each ReadLine, before the prompt is written.
  std::function<void()> atPrompt;

 private:
  struct Answer {
    std::optional<std::string> text;
    std::vector<std::string> keys;  // typed instead, when there are any
  };
  std::deque<Answer> answers_;
  bool cursorShown_ = false;
};

class ScriptedKeyboard : public Keyboard {
 public:
  void Press(std::string key) { keys_.push_back(std::move(key)); }
  std::string PollKey() override;
  bool Empty() const { return keys_.empty(); }

 private:
  std::deque<std::string> keys_;
};

class ScriptedSerialPort : public ByteSource {
 public:
  // Bytes that have arrived and wait to be read; during a run of the
  // handler they wait for the next run (the block being read stays as it is).
  // With receiverSpeed, bytes sent at another speed than the line's arrive
  // garbled.
  void Receive(std::string_view bytes);

  // Throws PortLost once the input that came before Lose() has been read.
  bool InputPending() override;
  char ReadChar() override;
  std::string_view Waiting() const override;
  void Consume(std::size_t count) override;
  // What was not read is gone with the port.
  void ClosePort() override;
  bool IsOpen() const override { return open_; }
  // Records the speed; what waits unread was received at the old one and
  // is dropped.
  void SetSpeed(long baud) override;
  bool HasLineSpeed() const override { return lineSpeed; }
  // False: the port stands for a source with no line speed (the network).
  bool lineSpeed = true;
  // otherUsers while open, as a device port would have found them.
  std::vector<std::string> OtherUsers() const override {
    return open_ ? otherUsers : std::vector<std::string>{};
  }
  // Bytes received from here on are not served.
  void KeepToWhatWaits() override { kept_ = input_.size(); }

  // The line hangs up once this many bytes have been read: InputPending()
  // then throws PortLost, as a device port's read does.
  std::optional<std::size_t> hangUpAt;

  // The line goes away (a receiver unplugged) after what has arrived.
  void Lose() { lost_ = true; }

  // The requests opened: a port text that is a number from 1 or a path
  // names a port here, anything else none.
  std::vector<OpenRequest> opened;
  std::vector<std::string> otherUsers;
  std::size_t charsRead = 0;
  // The line's speed: the open text's, then what SetSpeed set; and every
  // speed SetSpeed set, in order.
  long speed = 0;
  std::vector<long> speedsSet;
  // The speed a simulated receiver sends at (0: any). Bytes that arrive while
  // the line is at another speed come as a UART at the wrong speed reads
  // them: framing garbage, here each byte turned into one with its high bit
  // set, never a '$' or a line end.
  long receiverSpeed = 0;
  // The next this many opens fail, as for a device that is not there.
  int refuseOpens = 0;

 protected:
  void OpenParsed(const OpenRequest& request) override;

 private:
  // The end of what may be read: all received, or less after
  // KeepToWhatWaits or before a hang-up.
  std::size_t Served() const {
    std::size_t end = kept_ ? *kept_ : input_.size();
    if (hangUpAt) end = std::min(end, *hangUpAt);
    return std::min(end, input_.size());
  }

  void NewRun() override {
    input_ += arrived_;
    arrived_.clear();
  }

  std::string input_;
  std::string arrived_;  // during the run of the handler
  std::size_t readPos_ = 0;
  bool open_ = false;
  std::optional<std::size_t> kept_;
  bool lost_ = false;
};

class ScriptedEvents : public Events {
 public:
  ScriptedEvents(ScriptedKeyboard& keyboard, ScriptedSerialPort& serial)
      : keyboard_(keyboard), serial_(serial) {}

  ScriptedEvents& Key(std::string_view key);
  ScriptedEvents& Bytes(std::string_view bytes);
  ScriptedEvents& Signal(int signo);
  // The port goes away once what came before is read.
  ScriptedEvents& Lose();
  // Runs `check` when the program waits again after the events before it,
  // with everything they caused done; the wait then takes the next event.
  ScriptedEvents& Then(std::function<void()> check);

  // Time passing with nothing else happening, on the clock Now() reads.
  ScriptedEvents& Pass(std::chrono::milliseconds time);

  Wake WaitForInput() override;
  // Takes the next event unless the time before it reaches past the
  // deadline: then the time up to the deadline passes, Wake::kTimeout.
  Wake WaitForInputUntil(Clock::time_point deadline) override;
  // Keys, signals and checks come as they do for WaitForInput; anything else
  // first in the script waits on the clock: the wait ends at the deadline
  // (Pass takes its time from the front of the script).
  Wake WaitForKeyUntil(Clock::time_point deadline) override;
  Clock::time_point Now() const override { return now_; }
  int StopSignal() const override { return stopSignal_; }
  // The deadline of every timed wait, in order.
  std::vector<Clock::time_point> deadlines;
  std::size_t Remaining() const { return timeline_.size(); }
  int waits = 0;

 private:
  enum class Kind { kKey, kBytes, kSignal, kCheck, kLose, kPass };
  struct Event {
    Kind kind;
    std::string data;
    int signo = 0;
    std::function<void()> check;
    std::chrono::milliseconds time{0};
  };
  void RunChecks();
  // Delivers an event other than a check or a time.
  Wake Deliver(Event& event);
  // A timed wait with `pass` first in the script: it passes, or the time up
  // to the deadline does and the wait ends there.
  Wake TimePasses(Event& pass, Clock::time_point deadline);
  ScriptedKeyboard& keyboard_;
  ScriptedSerialPort& serial_;
  std::deque<Event> timeline_;
  int stopSignal_ = 0;
  // A fixed start, so that a test's times are the same in every run.
  Clock::time_point now_{std::chrono::hours(1)};
};

// The log in memory. Records each closed file's content as one piece.
// A test that sets `appendProblem` stands for a log that cannot be written:
// CheckAppend reports it, and OpenAppend fails with it as the real store's
// open would.
class MemoryFileStore : public FileStore {
 public:
  void OpenAppend(std::string_view name) override;
  void WriteFile(std::string_view text) override;
  void CloseFile() override;
  std::optional<AppendProblem> CheckAppend(std::string_view name) const override;
  // `roomLeft`, as the test sets it, however often asked.
  std::optional<RoomLeft> RoomFor(std::string_view /*name*/) override {
    ++roomAsks;
    return roomLeft;
  }

  std::optional<RoomLeft> roomLeft;
  int roomAsks = 0;
  std::string content;
  std::string openName;
  int opens = 0;
  bool isOpen = false;
  std::optional<AppendProblem> appendProblem;
  mutable int checks = 0;
  mutable std::string checkedName;  // the name the last check was asked about

 private:
  std::string pending_;
};

}  // namespace platform
