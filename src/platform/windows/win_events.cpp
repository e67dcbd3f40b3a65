#include "platform/windows/win_events.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/windows/win_text.h"

namespace platform {
namespace {

std::atomic<int> gStopCode{0};
// Set while a WinEvents exists; the handler sets the first, main() the second.
HANDLE gStopEvent = nullptr;
HANDLE gFinishedEvent = nullptr;

}  // namespace

WinEvents::WinEvents(HANDLE consoleInput, std::function<HANDLE()> serialEvent,
                     std::function<bool()> keysQueued, std::function<bool()> serialBuffered,
                     bool installHandler)
    : consoleInput_(consoleInput),
      serialEvent_(std::move(serialEvent)),
      keysQueued_(std::move(keysQueued)),
      serialBuffered_(std::move(serialBuffered)) {
  if (gStopEvent != nullptr) throw std::logic_error("WinEvents: only one may exist at a time");
  gStopCode = 0;
  gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gFinishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gStopEvent == nullptr || gFinishedEvent == nullptr) {
    const DWORD err = GetLastError();
    if (gStopEvent != nullptr) CloseHandle(gStopEvent);
    if (gFinishedEvent != nullptr) CloseHandle(gFinishedEvent);
    gStopEvent = gFinishedEvent = nullptr;
    ThrowWindowsError("cannot create the stop event", err);
  }
  if (installHandler) {
    if (!SetConsoleCtrlHandler(&WinEvents::OnControl, TRUE)) {
      const DWORD err = GetLastError();
      CloseHandle(gStopEvent);
      CloseHandle(gFinishedEvent);
      gStopEvent = gFinishedEvent = nullptr;
      ThrowWindowsError("cannot set the handler of Ctrl-C", err);
    }
    handlerInstalled_ = true;
  }
}

WinEvents::~WinEvents() {
  if (handlerInstalled_) SetConsoleCtrlHandler(&WinEvents::OnControl, FALSE);
  // A handler still waiting for the end goes now.
  SetEvent(gFinishedEvent);
  CloseHandle(gStopEvent);
  gStopEvent = nullptr;
  // The finished event stays: a handler on the system's thread may still
  // be about to wait on it; it is one handle for the life of the process.
}

BOOL WINAPI WinEvents::OnControl(DWORD controlType) {
  int code = 0;
  switch (controlType) {
    case CTRL_C_EVENT:
      code = kStopCtrlC;
      break;
    case CTRL_BREAK_EVENT:
      code = kStopBreak;
      break;
    case CTRL_CLOSE_EVENT:
      code = kStopHangUp;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      code = kStopTerm;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  gStopCode.compare_exchange_strong(none, code);
  const HANDLE stop = gStopEvent;
  const HANDLE finished = gFinishedEvent;
  if (stop != nullptr) SetEvent(stop);
  // The system ends the process when the handler of these returns: give the
  // program the time to put the console back first.
  if (code == kStopHangUp || code == kStopTerm) {
    if (finished != nullptr) WaitForSingleObject(finished, kCloseGraceMs);
  }
  return TRUE;
}

void WinEvents::Finished() {
  if (gFinishedEvent != nullptr) SetEvent(gFinishedEvent);
}

int WinEvents::StopSignal() const {
  return gStopCode.load();
}

Wake WinEvents::WaitForInput() {
  return Wait(true);
}

Wake WinEvents::WaitForKey() {
  return Wait(false);
}

Wake WinEvents::WaitForKeyUntil(Clock::time_point deadline) {
  return Wait(false, deadline);
}

Wake WinEvents::WaitForInputUntil(Clock::time_point deadline) {
  return Wait(true, deadline);
}

void WinEvents::Show() {
  BringUpToDate();
  broughtUpToDate_ = std::chrono::steady_clock::now();
}

Wake WinEvents::Wait(bool withSerial, std::optional<Clock::time_point> deadline) {
  if (gStopCode.load() != 0) return Wake::kSignal;
  if (keysQueued_ && keysQueued_()) return Wake::kInput;
  if (withSerial && serialBuffered_ && serialBuffered_()) return Wake::kInput;
  HANDLE handles[3];
  DWORD count = 0;
  handles[count++] = gStopEvent;
  if (consoleInput_ != nullptr && consoleInput_ != INVALID_HANDLE_VALUE)
    handles[count++] = consoleInput_;
  const HANDLE serial = withSerial && serialEvent_ ? serialEvent_() : nullptr;
  if (serial != nullptr) handles[count++] = serial;
  // The milliseconds left to the deadline, rounded up so that a wait never
  // ends before it; INFINITE without one.
  const auto blockMs = [&deadline]() -> DWORD {
    if (!deadline) return INFINITE;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, 1 << 30));
  };
  // First a look without waiting: in a burst, input is already there.
  DWORD timeout = 0;
  bool blocked = false;
  while (true) {
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (result == WAIT_TIMEOUT) {
      // A timer may end a wait a little early: it goes on to the deadline.
      // Without one, the end of a wait that blocked is the source's time (it
      // looks at its connection next).
      if (blocked && (!deadline || Clock::now() >= *deadline))
        return deadline ? Wake::kTimeout : Wake::kInput;
      if (!blocked) Show();
      blocked = true;
      timeout = blockMs();
      if (const int due = serial != nullptr && sourceDue_ ? sourceDue_() : -1;
          due >= 0 && static_cast<DWORD>(due) + 1 < timeout)
        timeout = static_cast<DWORD>(due) + 1;
      continue;
    }
    if (result == WAIT_FAILED) ThrowWindowsError("cannot wait for input", GetLastError());
    if (!blocked && std::chrono::steady_clock::now() - broughtUpToDate_ >=
                        std::chrono::milliseconds(kLongestUnshownMs))
      Show();
    if (result == WAIT_OBJECT_0 || gStopCode.load() != 0) return Wake::kSignal;
    return Wake::kInput;
  }
}

}  // namespace platform
