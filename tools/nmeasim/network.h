// The stream over the network: to every client of a TCP server, or as UDP
// datagrams, for monitors that read a receiver through the network.
//
// How this works: the stream is written, paced as ever, into one end of a
// socket pair (Fanout::StreamFd), so that it is written as to a port; the
// session's loop reads the other end (Fanout::TakeStream) and hands what it
// read to the output. The TCP server accepts every client that connects
// and sends each the stream from then on; a client that reads too slowly to
// keep up (kClientLimit bytes waiting for it) is dropped, and so is one
// that closes or fails: the others go on. What a client sends is read and
// thrown away. The UDP sender sends each whole line of the stream (CR LF
// included) as one datagram, as multiplexers do.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nmeasim/pty.h"

namespace nmeasim {

// HOST:PORT, [IPV6]:PORT, or PORT alone (host empty), as --tcp and --udp take
// them. Throws UsageError.
struct HostPort {
  std::string host;
  std::string port;
};
HostPort ParseHostPort(const std::string& option, const std::string& text, bool portAlone);

class Fanout {
 public:
  static constexpr std::size_t kClientLimit = 64 * 1024;

  // Listens on host (127.0.0.1 when empty) and port (0: one the system
  // picks), or sends datagrams to host and port. Throws SystemError.
  static Fanout TcpServer(const HostPort& where);
  static Fanout UdpSender(const HostPort& where);

  // Where the stream is written.
  int StreamFd() const { return streamIn_.Get(); }
  // What to type at the monitor's port prompt: tcp:127.0.0.1:40123, udp:10110.
  const std::string& Answer() const { return answer_; }
  // For messages: "TCP clients on 127.0.0.1 port 40123".
  const std::string& Name() const { return name_; }

  // The descriptors the loop waits on, and what it found; the stream end of
  // the pair is the first.
  std::vector<pollfd> WaitFds() const;
  void Handle(const std::vector<pollfd>& ready);
  // Hands on what is left of the stream (the run is over), waiting a second
  // at most for clients to take it.
  void Finish();

  std::size_t Clients() const { return clients_.size(); }

 private:
  struct Client {
    UniqueFd fd;
    std::string pending;
  };
  Fanout() = default;
  void MakePair();
  void TakeStream();
  void Accept();
  void Send(std::string_view bytes);
  // Writes what waits for a client; false when the client is to go.
  bool Flush(Client& client);

  bool tcp_ = false;
  UniqueFd streamIn_, streamOut_;  // the pair: written, read
  UniqueFd listen_;                // the TCP server's
  UniqueFd udp_;                   // the UDP sender's, connected to its target
  std::vector<Client> clients_;
  std::string line_;  // a line begun, for the UDP sender
  std::string answer_;
  std::string name_;
};

}  // namespace nmeasim
