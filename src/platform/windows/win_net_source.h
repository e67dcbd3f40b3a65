// Receivers on the network on Windows, through Winsock: a TCP stream (tcp:),
// the NMEA of a gpsd (gpsd), UDP datagrams (udp:). See network_answer.h for
// the answers.
//
// How this works: as on POSIX (platform/posix/net_source.h), nothing blocks
// the program's loop. The socket is non-blocking and tied to an event by
// WSAEventSelect (FD_CONNECT, FD_READ, FD_CLOSE), which the wait (WinEvents)
// watches beside the console and the stop event, as it watches a COM
// port's read event (ReadEvent). A numeric address is used at once; a host
// name is looked up by getaddrinfo on a thread of its own, whose end sets
// the event the wait watches meanwhile. InputPending() takes the socket's
// network events (WSAEnumNetworkEvents, which also resets its event): a
// connect that ended (the next address on a failure, a DeviceError naming
// the host, the port and the reason when none is left, a ConnectionLost
// so that --reconnect tries again), bytes to recv, the
// other side closing (ConnectionLost). kConnectSeconds after opening, a
// connection not made is given up (MsUntilDue tells the wait when). For
// gpsd the WATCH command is sent once connected, and its JSON lines are
// taken out; each UDP read takes one datagram whole (datagram_reader.h).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/datagram_reader.h"
#include "platform/gpsd_stream.h"
#include "platform/network_answer.h"
#include "platform/windows/win_source.h"

namespace platform {

// One address of a host, as the resolver gives it.
struct SocketAddress {
  sockaddr_storage address{};
  int length = 0;
  int family = 0;
};

class WinNetSource : public WinSource {
 public:
  static constexpr std::size_t kBlockBytes = 4096;

  WinNetSource();
  ~WinNetSource() override;
  WinNetSource(const WinNetSource&) = delete;
  WinNetSource& operator=(const WinNetSource&) = delete;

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

  HANDLE ReadEvent() const override;
  int MsUntilDue() const override;

  enum class Stage { kClosed, kResolving, kConnecting, kOpen };
  Stage CurrentStage() const { return stage_; }

  struct Resolution;  // what the resolver's thread shares with the source

 protected:
  void OpenParsed(const OpenRequest& request) override;
  void NewRun() override { readThisRun_ = false; }

 private:
  void SetStatus(std::string status);
  void Start(std::vector<SocketAddress> addresses);
  void ConnectNext();
  void Connected();
  void Advance();
  void ReadStream();
  void ReadDatagram();
  void CloseSocket();
  [[noreturn]] void FailConnect(const std::string& reason);
  bool TimedOut() const { return std::chrono::steady_clock::now() >= deadline_; }

  bool started_ = false;  // WSAStartup succeeded
  Stage stage_ = Stage::kClosed;
  NetworkAnswer answer_;
  std::string endpoint_;
  std::chrono::steady_clock::time_point deadline_{};
  Resolution* resolution_ = nullptr;  // shared with its thread; see Release
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  std::string lastFailure_;
  SOCKET socket_ = INVALID_SOCKET;
  WSAEVENT event_ = WSA_INVALID_EVENT;
  std::string status_;
  unsigned statusChanges_ = 0;

  bool ending_ = false;  // KeepToWhatWaits
  bool readThisRun_ = false;
  std::array<char, kBlockBytes> block_{};
  std::string_view waiting_;
  GpsdStream gpsd_;
  std::unique_ptr<DatagramReader> datagrams_;
};

}  // namespace platform
