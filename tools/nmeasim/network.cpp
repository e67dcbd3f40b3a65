/*
 * Carries the stream from a local socket pair to TCP clients or to one UDP target. TcpServer or
 * UdpSender resolves the address, opens the socket and makes the pair. The caller then polls what
 * WaitFds returns and gives that same vector to Handle, which serves the clients, accepts new ones
 * and drains the pair through TakeStream into Send. Finish comes last, when nothing more will be
 * written. Bytes a client has not taken yet wait in its own pending string, so a slow client does
 * not hold up the others.
 */
#include "nmeasim/network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "nmeasim/options.h"

namespace nmeasim {
namespace {

constexpr std::string_view kDefaultHost = "127.0.0.1";

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The first address of host and port that getaddrinfo gives for a socket
// of this type. Throws SystemError.
struct Resolved {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET;
};
Resolved Resolve(const HostPort& where, int type, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  const std::string host = where.host.empty() ? std::string(kDefaultHost) : where.host;
  const int rc = getaddrinfo(host.c_str(), where.port.c_str(), &hints, &list);
  if (rc != 0)
    throw SystemError("cannot resolve " + host + ": " + gai_strerror(rc),
                      rc == EAI_SYSTEM ? errno : EINVAL);
  Resolved r;
  std::copy_n(reinterpret_cast<const char*>(list->ai_addr), list->ai_addrlen,
              reinterpret_cast<char*>(&r.address));
  r.length = list->ai_addrlen;
  r.family = list->ai_family;
  freeaddrinfo(list);
  return r;
}

// "127.0.0.1" and the port, or "[::1]" and the port, of a socket's address.
std::pair<std::string, unsigned> AddressOf(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return {"[" + std::string(text) + "]", ntohs(in6.sin6_port)};
  }
  const auto& in = reinterpret_cast<const sockaddr_in&>(a);
  inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  return {text, ntohs(in.sin_port)};
}

// Non-blocking, so that Accept can loop until no connection waits and a send returns at once when
// the buffer is full.
UniqueFd Socket(int family, int type, const std::string& what) {
  UniqueFd fd(socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) throw SystemError("cannot make a socket for " + what, errno);
  return fd;
}

}  // namespace

HostPort ParseHostPort(const std::string& option, const std::string& text, bool portAlone) {
  HostPort hp;
  // The last colon splits, so those inside an IPv6 address stay with the host: "[::1]:8000" gives
  // host "::1" and port "8000".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    if (!portAlone) throw UsageError(option + " needs HOST:PORT, not \"" + text + "\"");
    hp.port = text;
  } else {
    hp.host = text.substr(0, colon);
    hp.port = text.substr(colon + 1);
    if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']')
      hp.host = hp.host.substr(1, hp.host.size() - 2);
    if (hp.host.empty())
      throw UsageError(option + " needs a host before ':', not \"" + text + "\"");
  }
  // Port 0 makes sense only for the listening side, where the system picks a free one; a sender
  // needs a real target. The length is tested before std::stol runs, so it sees 99999 at most and
  // cannot overflow.
  const long low = portAlone ? 0 : 1;
  if (!AllDigits(hp.port) || hp.port.size() > 5 || std::stol(hp.port) < low ||
      std::stol(hp.port) > 65535)
    throw UsageError(option + " needs a port from " + std::to_string(low) + " to 65535, not \"" +
                     hp.port + "\"");
  return hp;
}

// Both ends are non-blocking: TakeStream stops when a read finds the pair empty, and a writer to
// StreamFd gets EAGAIN when it is full.
void Fanout::MakePair() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    throw SystemError("cannot make a socket pair", errno);
  streamIn_.Reset(pair[0]);
  streamOut_.Reset(pair[1]);
}

Fanout Fanout::TcpServer(const HostPort& where) {
  Fanout f;
  f.tcp_ = true;
  const Resolved r = Resolve(where, SOCK_STREAM, true);
  f.listen_ = Socket(r.family, SOCK_STREAM, "the TCP server");
  const int on = 1;
  setsockopt(f.listen_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(f.listen_.Get(), reinterpret_cast<const sockaddr*>(&r.address), r.length) != 0 ||
      listen(f.listen_.Get(), 16) != 0)
    throw SystemError("cannot listen on " +
                          (where.host.empty() ? std::string(kDefaultHost) : where.host) + " port " +
                          where.port,
                      errno);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // Reads back the bound address, since port 0 has become a real port by now.
  getsockname(f.listen_.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
  const auto [host, port] = AddressOf(bound);
  f.answer_ = "tcp:" + host + ":" + std::to_string(port);
  f.name_ = "TCP clients on " + host + " port " + std::to_string(port);
  f.MakePair();
  return f;
}

Fanout Fanout::UdpSender(const HostPort& where) {
  Fanout f;
  const Resolved r = Resolve(where, SOCK_DGRAM, false);
  f.udp_ = Socket(r.family, SOCK_DGRAM, "the UDP sender");
  const int on = 1;
  setsockopt(f.udp_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // On a datagram socket this sends nothing; it fixes the target, so that Send needs no address.
  if (connect(f.udp_.Get(), reinterpret_cast<const sockaddr*>(&r.address), r.length) != 0)
    throw SystemError("cannot send to " + where.host + " port " + where.port, errno);
  const auto [host, port] = AddressOf(r.address);
  f.answer_ = "udp:" + std::to_string(port);
  f.name_ = "UDP datagrams to " + host + " port " + std::to_string(port);
  f.MakePair();
  return f;
}

// Handle depends on this order: the pair, the listener, then the clients as they stand in
// clients_. POLLOUT is asked for only while bytes wait, because an idle socket is nearly always
// writable and poll would then return at once, again and again.
std::vector<pollfd> Fanout::WaitFds() const {
  std::vector<pollfd> fds{{streamOut_.Get(), POLLIN, 0}};
  if (tcp_) {
    fds.push_back({listen_.Get(), POLLIN, 0});
    for (const Client& c : clients_)
      fds.push_back(
          {c.fd.Get(), static_cast<short>(POLLIN | (c.pending.empty() ? 0 : POLLOUT)), 0});
  }
  return fds;
}

void Fanout::Handle(const std::vector<pollfd>& ready) {
  if (ready.empty()) return;
  // The clients first, while they are those of the wait, in its order.
  std::vector<Client> kept;
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    Client& c = clients_[i];
    // Client i is at ready[i + 2], behind the pair and the listener.
    const short events = i + 2 < ready.size() ? ready[i + 2].revents : 0;
    bool keep = true;
    if (events & (POLLIN | POLLHUP | POLLERR)) {
      char ignored[512];
      // A result of 0 means the client has closed. At most 512 bytes go in one call; what is left
      // makes the next poll return again.
      const ssize_t n = recv(c.fd.Get(), ignored, sizeof ignored, 0);
      keep = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }
    if (keep && (events & POLLOUT)) keep = Flush(c);
    if (keep) kept.push_back(std::move(c));
  }
  clients_ = std::move(kept);
  // Accepting after the loop keeps clients_ in step with ready; accepting before TakeStream lets a
  // newcomer have the bytes read in this round.
  if (tcp_ && ready.size() > 1 && (ready[1].revents & POLLIN)) Accept();
  if (ready[0].revents & POLLIN) TakeStream();
}

void Fanout::TakeStream() {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(streamOut_.Get(), buf, sizeof buf);
    if (n > 0) {
      Send({buf, static_cast<std::size_t>(n)});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void Fanout::Accept() {
  for (;;) {
    UniqueFd fd(accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    clients_.push_back({std::move(fd), {}});
  }
}

void Fanout::Send(std::string_view bytes) {
  if (!tcp_) {
    // One datagram a line; a send that fails (no one listens: refused) is
    // a datagram lost, as on any network.
    for (const char c : bytes) {
      line_.push_back(c);
      if (c != '\n') continue;
      while (send(udp_.Get(), line_.data(), line_.size(), 0) < 0 && errno == EINTR) {
      }
      line_.clear();
    }
    return;
  }
  std::vector<Client> kept;
  for (Client& c : clients_) {
    c.pending.append(bytes);
    // The limit is tested after writing, so only what the kernel did not take counts: 65536 bytes
    // left over keep the client, 65537 drop it.
    if (Flush(c) && c.pending.size() <= kClientLimit) kept.push_back(std::move(c));
  }
  clients_ = std::move(kept);
}

bool Fanout::Flush(Client& c) {
  while (!c.pending.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE, where SIGPIPE would by
    // default end the process.
    const ssize_t n = send(c.fd.Get(), c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer keeps the client, with the rest left in pending; another failure drops
    // it.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

void Fanout::Finish() {
  TakeStream();
  if (!tcp_) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    for (const Client& c : clients_)
      if (!c.pending.empty()) fds.push_back({c.fd.Get(), POLLOUT, 0});
    if (fds.empty()) return;
    // The short timeout brings the loop back to its deadline even when no client takes anything.
    if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) return;
    std::vector<Client> kept;
    for (Client& c : clients_)
      if (Flush(c)) kept.push_back(std::move(c));
    clients_ = std::move(kept);
  }
}

}  // namespace nmeasim
