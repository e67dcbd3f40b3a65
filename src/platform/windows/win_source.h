// A byte source on Windows, and the port that picks one for an answer.
//
// How this works: every source here reads with overlapped I/O and gives the
// event its read signals when it ends (ReadEvent), which the wait
// (WinEvents) watches. PickSource says which source an open text names:
// a network answer (tcp:, gpsd, udp:) a WinNetSource (win_net_source.h),
// every other answer a COM port (com_port.h), a ComPort. A
// new kind of source is one more case there, before the COM port's, for the
// answers it takes; nothing else changes.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/byte_source.h"
#include "platform/open_request.h"
#include "platform/source_selector.h"

namespace platform {

class WinSource : public ByteSource {
 public:
  // Signalled when the read in flight has ended; nullptr while closed.
  virtual HANDLE ReadEvent() const = 0;
  // Whether bytes already read wait in memory.
  bool Buffered() const { return !Waiting().empty(); }
  // While a connection is being made: the source looks again (InputPending)
  // within this many milliseconds (-1: no limit), when it gives up on it.
  virtual int MsUntilDue() const { return -1; }
};

// The source the open text names, not yet open.
std::unique_ptr<WinSource> PickSource(const OpenRequest& text);

// The port the shell opens on Windows.
class WinPort : public SourceSelector<WinSource> {
 public:
  WinPort() : SourceSelector([](const OpenRequest& text) { return PickSource(text); }) {}

  // The open source's read event, nullptr while closed; and whether bytes
  // it has read wait in memory: what the wait watches.
  HANDLE ReadEvent() const { return Current() ? Current()->ReadEvent() : nullptr; }
  bool Buffered() const { return Current() && Current()->Buffered(); }
  int MsUntilDue() const { return Current() ? Current()->MsUntilDue() : -1; }
};

}  // namespace platform
