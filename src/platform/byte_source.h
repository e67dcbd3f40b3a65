// The source of the bytes that reception handles: the port the receiver is
// wired to.
//
// How this works: OpenPort takes an open text such as
// "com2:4800,n,8,1,rs,cd0,ds0,cs0" (the answer to the port prompt between
// "com" and the last ':', then the line settings and handshake options),
// parses it once (ParseOpenText, open_request.h) and opens the source with
// the request (Open), which every source takes as it is. Received bytes wait
// in a block: InputPending() says whether any do, taking more from the device
// when the block is used up; Waiting() shows them in one piece and Consume(n)
// counts the first n as read; ReadChar() takes one. The data notification,
// once armed, runs its handler whenever the shell calls
// DispatchNotification() and input is waiting; the handler is never
// re-entered, and runs again at the next dispatch if input is still waiting
// when it returns. A source may bound what one run of the handler sees (the
// device port serves one block read from the device per run), so that a
// receiver that never pauses cannot keep keys and signals waiting for ever:
// BeginRun() and EndRun() mark a run (DispatchNotification calls them),
// NewRun() is the source's hook at the start of one and InRun() says whether
// one is going on.
//
// A new kind of source is a class of its own beside the serial port: it
// derives from its platform's source (PosixSource, posix_source.h, which
// also gives the descriptor that the wait watches; WinSource, win_source.h,
// the event), implements OpenParsed, InputPending, Waiting, Consume,
// ClosePort and IsOpen (ReadChar, OtherUsers and Kind have defaults: a
// source on the network says kNetwork, so that a lost one is waited for as
// such), and throws DeviceError when an operation cannot do its work,
// PortLost when its device went away or its other end hung up. It gets
// bytes with one non-blocking read when InputPending() finds the block
// empty, at most once per run while InRun(). Its platform's source selector
// (SourceSelector, source_selector.h) makes it when the answer names it: one
// case in that platform's PickSource.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_request.h"

namespace platform {

// The line that names the port's other users (ByteSource::OtherUsers), at
// most kOtherUsersWidth characters: cut with "..." when longer.
inline constexpr std::size_t kOtherUsersWidth = 80;
std::string OtherUsersLine(const std::vector<std::string>& users);

// What kind of thing a source reads, for how a lost one is waited for: a
// device that comes back when it is plugged in, or a peer on the network.
enum class SourceKind { kDevice, kNetwork };

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Closes the port open before, then opens the one the text names; throws
  // DeviceError for a bad text or a port that cannot be opened.
  void OpenPort(std::string_view openText);
  // Opens the port of a text parsed already, while none is open: how a
  // source that hands the opening on to another (SourceSelector) opens it.
  void Open(const OpenRequest& request);
  virtual bool InputPending() = 0;
  // Only while InputPending() is true. By default the first of Waiting().
  virtual char ReadChar();
  // The received characters that InputPending() has made ready, in one piece
  // (at least one while it is true), so a reader may take them a block at a
  // time; Consume(n) counts the first n of them as read, as n ReadChar()
  // calls would.
  virtual std::string_view Waiting() const = 0;
  virtual void Consume(std::size_t count) = 0;
  virtual void ClosePort() = 0;
  virtual bool IsOpen() const = 0;
  // The other programs that had the port's device open when OpenPort took
  // it, as "name (PID n)", as far as this program can see them; none for a
  // pseudo-terminal (a simulator keeps its own end open) and none by default.
  // Such a program takes bytes away from this one.
  virtual std::vector<std::string> OtherUsers() const { return {}; }
  // How the bytes come when not over a serial line ("over TCP", "from
  // gpsd"), for the progress line; empty for a serial line.
  virtual std::string Transport() const { return {}; }
  // What the source is doing, for the screen while it connects and once it
  // has ("Connecting to 127.0.0.1 port 10110..."); empty when there is
  // nothing to say. StatusChanges() counts the changes, so that the shell
  // writes the line only when it is new.
  virtual std::string Status() const { return {}; }
  virtual unsigned StatusChanges() const { return 0; }
  // Sets the open line to `baud` (8N1 as before) without closing it, and
  // drops what it received at the old speed; for the hunt for a receiver's
  // speed. By default a source has no line speed: DeviceError.
  virtual void SetSpeed(long baud);
  // Whether the source is a line with a speed that SetSpeed sets (a serial
  // port); a source on the network has none.
  virtual bool HasLineSpeed() const { return false; }
  // For the way out: from now on InputPending() reports only what had been
  // received when this was called (the bytes in memory and those the device
  // holds at this moment), so that reading them comes to an end however fast
  // more arrive. By default nothing changes: a source that cannot tell
  // serves what it has in memory and what each refill brings.
  virtual void KeepToWhatWaits() {}
  // A device unless the source says otherwise.
  virtual SourceKind Kind() const { return SourceKind::kDevice; }

  // Fails unless the port is open and portNumber is the number of the port
  // that was opened (PortNumber of its port text).
  void ArmDataNotification(std::int16_t portNumber, std::function<void()> handler);
  void DisarmDataNotification(std::int16_t portNumber);
  // Called by the shell between two of its steps.
  void DispatchNotification();
  bool Armed() const { return static_cast<bool>(handler_); }

  // The start and the end of one run of the handler.
  void BeginRun() {
    running_ = true;
    NewRun();
  }
  void EndRun() {
    running_ = false;
    RunEnded();
  }

 protected:
  // Opens the port a parsed open text names; called with no port open.
  virtual void OpenParsed(const OpenRequest& request) = 0;
  // Called at the start and at the end of each run of the handler.
  virtual void NewRun() {}
  virtual void RunEnded() {}
  // Whether the handler is running now.
  bool InRun() const { return running_; }

  // The number of the open port, set by Open.
  std::int16_t openNumber_ = 0;

 private:
  std::function<void()> handler_;
  bool running_ = false;
};

}  // namespace platform
