// Waiting on Windows: keys, the port's read event and the stop event in one
// wait, and the console's control events (Ctrl-C, Ctrl-Break, closing the
// window) ending the program through the shell's stop path. The control
// events are injected by calling the handler, as the system's thread does:
// Wine cannot close a console window, and a test cannot press Ctrl-Break.
#include "platform/windows/win_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/shell.h"
#include "support/memory_platform.h"

namespace {

using platform::Wake;
using platform::WinEvents;

// A manual-reset event, closed when the test ends.
struct Event {
  Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle); }
  HANDLE handle;
};

class WinEventsTest : public testing::Test {
 protected:
  WinEvents Make(bool withSerial = true) {
    return WinEvents(
        keyInput_.handle, [this, withSerial] { return withSerial ? serial_.handle : nullptr; },
        [this] { return keysQueued_; }, [this] { return serialBuffered_; },
        /*installHandler=*/false);
  }

  Event keyInput_;
  Event serial_;
  bool keysQueued_ = false;
  bool serialBuffered_ = false;
};

TEST_F(WinEventsTest, BringsTheScreenUpToDateBeforeItBlocksThenWakesForAKey) {
  WinEvents events = Make();
  int shown = 0;
  // A key arrives while the wait sleeps: set by the hook it runs before.
  events.WhenIdle([&] {
    ++shown;
    SetEvent(keyInput_.handle);
  });
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(events.StopSignal(), 0);
}

TEST_F(WinEventsTest, TheReadEventOfThePortWakesTheWaitButNotTheLineInput) {
  WinEvents events = Make();
  SetEvent(serial_.handle);
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  // Line input waits for a key alone: it blocks (and brings the screen up
  // to date) although the port's event is set.
  int shown = 0;
  events.WhenIdle([&] {
    ++shown;
    SetEvent(keyInput_.handle);
  });
  EXPECT_EQ(events.WaitForKey(), Wake::kInput);
  EXPECT_EQ(shown, 1);
}

// The wait of a program whose port is away: the port's event set, it still
// sleeps, once, until the deadline; a key ends it sooner.
TEST_F(WinEventsTest, AWaitWithADeadlineEndsAtItOrForAKeyAndIgnoresThePort) {
  WinEvents events = Make();
  SetEvent(serial_.handle);
  int shown = 0;
  events.WhenIdle([&] { ++shown; });
  const auto deadline = platform::Clock::now() + std::chrono::milliseconds(120);
  EXPECT_EQ(events.WaitForKeyUntil(deadline), Wake::kTimeout);
  EXPECT_GE(platform::Clock::now(), deadline);
  EXPECT_EQ(shown, 1);
  events.WhenIdle([&] { SetEvent(keyInput_.handle); });
  EXPECT_EQ(events.WaitForKeyUntil(platform::Clock::now() + std::chrono::seconds(30)),
            Wake::kInput);
}

TEST_F(WinEventsTest, KeysOrBytesAlreadyInMemoryReturnAtOnce) {
  WinEvents events = Make();
  events.WhenIdle([] { ADD_FAILURE() << "the wait blocked"; });
  keysQueued_ = true;
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
  keysQueued_ = false;
  serialBuffered_ = true;
  EXPECT_EQ(events.WaitForInput(), Wake::kInput);
}

struct ControlCase {
  const char* legend;
  DWORD control;
  int stop;
};

class ControlEvent : public WinEventsTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(ControlEvent, StopsTheWaitWithTheSignalThatMeansTheSame) {
  WinEvents events = Make();
  std::atomic<BOOL> handled{FALSE};
  // On the system's thread, as a real control event comes; the close of the
  // window waits until the program has given the console back.
  std::thread system([&] { handled = WinEvents::OnControl(GetParam().control); });
  EXPECT_EQ(events.WaitForInput(), Wake::kSignal) << GetParam().legend;
  EXPECT_EQ(events.StopSignal(), GetParam().stop) << GetParam().legend;
  WinEvents::Finished();
  system.join();
  EXPECT_TRUE(handled) << GetParam().legend;
  // The stop is kept: every later wait returns at once.
  EXPECT_EQ(events.WaitForKey(), Wake::kSignal);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlEvent,
    testing::Values(ControlCase{"Ctrl-C: SIGINT", CTRL_C_EVENT, 2},
                    ControlCase{"Ctrl-Break: SIGBREAK", CTRL_BREAK_EVENT, 21},
                    ControlCase{"the console window closed: a hang-up", CTRL_CLOSE_EVENT, 1},
                    ControlCase{"log-off: SIGTERM", CTRL_LOGOFF_EVENT, 15},
                    ControlCase{"shut-down: SIGTERM", CTRL_SHUTDOWN_EVENT, 15}));

TEST_F(WinEventsTest, AControlEventOfAnotherKindIsLeftToTheNextHandler) {
  WinEvents events = Make();
  EXPECT_FALSE(WinEvents::OnControl(7));
  EXPECT_EQ(events.StopSignal(), 0);
}

TEST_F(WinEventsTest, TheFirstStopIsTheOneReported) {
  WinEvents events = Make();
  WinEvents::OnControl(CTRL_BREAK_EVENT);
  WinEvents::OnControl(CTRL_C_EVENT);
  EXPECT_EQ(events.StopSignal(), 21);
}

// The whole way: the shell idles in its main loop, the console window is
// closed, and the shell ends through its stop-signal ending, closing the
// port, without the bell of Escape; exit status 128 + 1.
TEST_F(WinEventsTest, ClosingTheConsoleEndsTheShellThroughItsStopPath) {
  platform::MemoryConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::ScriptedSerialPort serial;
  platform::MemoryFileStore files;
  WinEvents events = Make(false);
  console.AddAnswer("3");
  app::Shell shell({console, keyboard, serial, files, events});

  std::atomic<BOOL> handled{FALSE};
  std::thread system([&] { handled = WinEvents::OnControl(CTRL_CLOSE_EVENT); });
  const app::Outcome outcome = shell.Run();
  WinEvents::Finished();
  system.join();

  EXPECT_EQ(outcome.ending, app::Ending::kStopSignal);
  EXPECT_EQ(app::ExitStatus(outcome), 129);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(serial.IsOpen());
  EXPECT_EQ(console.beeps, 1) << "only the title's bell";
  EXPECT_EQ(console.Model().Row(22).substr(41, 34), "Wait for receive GPS data on com3:");
}

}  // namespace
