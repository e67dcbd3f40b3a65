// Receivers on the network, through POSIX sockets: a TCP stream (tcp:), the
// NMEA of a gpsd (gpsd), UDP datagrams (udp:). See network_answer.h for the
// answers.
//
// How this works: nothing here ever blocks the program's loop. Opening
// reads the answer and starts: a numeric address is used at once; a host
// name goes to the system's resolver (getaddrinfo, which blocks for as
// long as the resolver takes) on a thread of its own, which says it is done
// through a socket pair, whose end is then Fd(); a TCP connection is made
// with a non-blocking connect(), and while it is under way Fd() is the
// socket, watched for room to write (WaitsToWrite). The wait (PosixEvents)
// wakes when either moves, or when MsUntilDue() runs out; InputPending()
// then looks at what became of it: the next address of the host on a
// failure, a DeviceError with the host, the port and the reason when there
// is none left, and one when kConnectSeconds have passed since OpenPort
// (the resolver's time included). Escape and the signals are handled
// meanwhile as ever. A resolver that never answers is left to finish on its
// own: its thread holds only what it shares with the source, and nothing
// waits for it.
//
// Once connected, bytes are read as from a serial device: one recv() of up
// to kBlockBytes when the block is used up, once per run of the data
// notification's handler. For gpsd the WATCH command (gpsd_stream.h) is
// sent once the connection is made, the only bytes ever sent, and its JSON
// lines are taken out of the block before reception sees it. A UDP socket
// is bound at once, and each read takes one datagram whole
// (datagram_reader.h). An idle connection is one descriptor in the wait's
// poll(): it costs nothing. The other side closing the connection (or
// resetting it), and a connection that cannot be made once OpenPort has
// returned, throw ConnectionLost, a PortLost, as a serial port that hangs
// up does: with --reconnect the shell tries again.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/datagram_reader.h"
#include "platform/gpsd_stream.h"
#include "platform/network_answer.h"
#include "platform/posix/posix_source.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// One address of a host, as the resolver gives it.
struct SocketAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0;
};

class NetSource : public PosixSource {
 public:
  NetSource() = default;
  ~NetSource() override;
  NetSource(const NetSource&) = delete;
  NetSource& operator=(const NetSource&) = delete;

  bool InputPending() override;
  std::string_view Waiting() const override { return waiting_; }
  void Consume(std::size_t count) override;
  void ClosePort() override;
  bool IsOpen() const override { return stage_ != Stage::kClosed; }
  std::string Transport() const override;
  SourceKind Kind() const override { return SourceKind::kNetwork; }
  // On the way out a connection not made yet is no longer looked at, so
  // that its failure does not take the place of how the program ends; an
  // open one serves what comes, within the shell's bound.
  void KeepToWhatWaits() override { ending_ = true; }
  std::string Status() const override { return status_; }
  unsigned StatusChanges() const override { return statusChanges_; }

  int Fd() const override;
  bool WaitsToWrite() const override { return stage_ == Stage::kConnecting; }
  int MsUntilDue() const override;

  // Where the source stands, for tests.
  enum class Stage { kClosed, kResolving, kConnecting, kOpen };
  Stage CurrentStage() const { return stage_; }
  const GpsdStream& Gpsd() const { return gpsd_; }

  struct Resolution;  // what the resolver's thread shares with the source

 protected:
  void OpenParsed(const OpenRequest& request) override;
  void NewRun() override { readThisRun_ = false; }

 private:
  void SetStatus(std::string status);
  // With the host's addresses known: binds (UDP) or connects to the first.
  void Start(std::vector<SocketAddress> addresses);
  // Tries the addresses from next_ on; throws when none is left.
  void ConnectNext();
  void Connected();
  // Looks whether the resolver is done, or the connect; throws on failure
  // and time-out.
  void Advance();
  void ReadStream();
  void ReadDatagram();
  [[noreturn]] void FailConnect(const std::string& reason);
  bool TimedOut() const { return std::chrono::steady_clock::now() >= deadline_; }

  Stage stage_ = Stage::kClosed;
  NetworkAnswer answer_;
  std::string endpoint_;  // EndpointText(answer_)
  std::chrono::steady_clock::time_point deadline_{};
  std::shared_ptr<Resolution> resolution_;
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  std::string lastFailure_;  // the reason the last address failed
  UniqueFd socket_;
  std::string status_;
  unsigned statusChanges_ = 0;

  bool ending_ = false;  // KeepToWhatWaits
  bool readThisRun_ = false;
  std::array<char, kBlockBytes> block_{};
  std::string_view waiting_;
  GpsdStream gpsd_;
  std::unique_ptr<DatagramReader> datagrams_;  // 64 KiB, for udp: alone
};

}  // namespace platform
