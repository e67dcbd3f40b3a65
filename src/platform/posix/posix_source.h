// A byte source on POSIX, and the port that picks one for an answer.
//
// How this works: every source here reads a descriptor that poll() can
// watch; Fd() gives it to the wait (PosixEvents), and LastRead() how many
// bytes the source's last read brought, from which the wait judges whether
// the line is slow enough to let bytes gather (posix_events.h). PickSource
// says which source an open text names: a network answer (tcp:, gpsd,
// udp:, network_answer.h) a NetSource (net_source.h), every other answer a
// serial device (a number, a name or a path: posix/port_names.h), a
// TtySerialPort. A new kind of source is one more case there, before the
// serial port's, for the answers it takes; nothing else changes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/byte_source.h"
#include "platform/open_request.h"
#include "platform/source_selector.h"

namespace platform {

class PosixSource : public ByteSource {
 public:
  // The most one read takes.
  static constexpr std::size_t kBlockBytes = 4096;

  // The descriptor to wait on (poll) for received bytes; -1 when closed.
  virtual int Fd() const = 0;
  // How many bytes the last read brought: 0 when it found none, kBlockBytes
  // when it filled the block; 0 for a source that does not say.
  virtual std::size_t LastRead() const { return 0; }
  // Whether bytes already read wait in memory.
  bool Buffered() const { return !Waiting().empty(); }
  // While a connection is being made: Fd() is to be watched for room to
  // write too, and the source looks again (InputPending) within
  // MsUntilDue() milliseconds (-1: no limit), when it gives up on it.
  virtual bool WaitsToWrite() const { return false; }
  virtual int MsUntilDue() const { return -1; }
};

// The source the open text names, not yet open. Serial devices are looked up
// under deviceRoot/dev, and the programs that hold them under
// deviceRoot/proc (a folder of stand-ins in tests).
std::unique_ptr<PosixSource> PickSource(const OpenRequest& text, const std::string& deviceRoot);

// The port the shell opens on POSIX.
class PosixPort : public SourceSelector<PosixSource> {
 public:
  explicit PosixPort(std::string deviceRoot = "/")
      : SourceSelector([root = std::move(deviceRoot)](const OpenRequest& text) {
          return PickSource(text, root);
        }) {}
};

}  // namespace platform
