/*
 * Turns a parsed network answer into a stream of received bytes by way of a stage machine.
 * OpenParsed starts it, InputPending drives it through Advance until the stage is kOpen, and from
 * then on InputPending does the reads. Numeric addresses skip the resolver's stage, and UDP goes
 * from Start straight to kOpen. socket_ holds first the resolver's end of the pair and later the
 * real socket, so Fd() needs no case for the stage. waiting_ is a view of the last read, so
 * nothing new is read until Consume has emptied it.
 */
#include "platform/posix/net_source.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/device_error.h"
#include "platform/posix/system_calls.h"

namespace platform {

using sys::RetryOnEintr;

// Filled by the resolver's thread, then `done` is set and a byte sent on
// `wake`; the source reads the rest only once it sees `done`.
struct NetSource::Resolution {
  std::atomic<bool> done{false};
  int code = 0;  // getaddrinfo's
  int err = 0;   // errno, for EAI_SYSTEM
  std::vector<SocketAddress> addresses;
  UniqueFd wake;  // the thread's end of the pair
};

namespace {

// IPv6 goes in brackets, so ::1 is shown as [::1]. The initial "?" is what remains if inet_ntop
// cannot convert the address.
std::string AddressText(const SocketAddress& a) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (a.family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a.address).sin6_addr, text,
              sizeof text);
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a.address).sin_addr, text,
              sizeof text);
  std::string shown(text);
  if (a.family == AF_INET6) shown.insert(0, "[").append("]");
  return shown;
}

addrinfo Hints(const NetworkAnswer& answer, bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type also keeps getaddrinfo from listing the same address once per type,
  // which would make ConnectNext try it repeatedly.
  hints.ai_socktype = answer.kind == NetworkKind::kUdp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0) |
                   (answer.kind == NetworkKind::kUdp ? AI_PASSIVE : 0);
  return hints;
}

// getaddrinfo's answer as a list; its code (0: found).
int Lookup(const NetworkAnswer& answer, bool numeric, std::vector<SocketAddress>& out, int& err) {
  const addrinfo hints = Hints(answer, numeric);
  addrinfo* list = nullptr;
  const std::string port = std::to_string(answer.port);
  const int code = getaddrinfo(answer.host.c_str(), port.c_str(), &hints, &list);
  // Taken at once, before a later call can overwrite errno; it has meaning only when the code is
  // EAI_SYSTEM.
  err = errno;
  if (code != 0) return code;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // An address longer than sockaddr_storage would overrun the copy below, so it is passed over.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    a.family = ai->ai_family;
    out.push_back(a);
  }
  freeaddrinfo(list);
  return 0;
}

std::string LookupFailure(int code, int err) {
  // With EAI_SYSTEM the real cause is in errno, and gai_strerror would say no more than that a
  // system error happened.
  if (code == EAI_SYSTEM) return std::string("cannot look up the name: ") + std::strerror(err);
  if (code == EAI_NONAME || code == EAI_NODATA || code == EAI_FAIL)
    return std::string("the name does not resolve (") + gai_strerror(code) + ")";
  return std::string("cannot look up the name: ") + gai_strerror(code);
}

// The wildcard address for udp:PORT: every IPv4 address, where broadcasts
// arrive.
SocketAddress EveryAddress(std::uint16_t port) {
  SocketAddress a;
  auto& in = reinterpret_cast<sockaddr_in&>(a.address);
  in.sin_family = AF_INET;
  // Port and address must be in network byte order: port 10110 (0x277E) lies in memory as 27 7E on
  // any machine.
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_ANY);
  a.length = sizeof in;
  a.family = AF_INET;
  return a;
}

}  // namespace

NetSource::~NetSource() {
  ClosePort();
}

void NetSource::SetStatus(std::string status) {
  // An unchanged text leaves the counter alone, so a caller comparing StatusChanges() with the
  // number it last saw redraws only for a new text.
  if (status == status_) return;
  status_ = std::move(status);
  ++statusChanges_;
}

std::string NetSource::Transport() const {
  return TransportText(answer_.kind);
}

void NetSource::OpenParsed(const OpenRequest& request) {
  answer_ = ParseNetworkAnswer(request.portText);
  endpoint_ = EndpointText(answer_);
  // One deadline covers the lookup and all addresses together. Neither Start nor ConnectNext
  // renews it, so a second address gets only the time the first left over.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectSeconds);
  gpsd_ = GpsdStream();
  waiting_ = {};
  ending_ = false;
  lastFailure_.clear();
  if (answer_.kind == NetworkKind::kUdp && answer_.host.empty()) {
    stage_ = Stage::kResolving;  // open from here on, for ClosePort
    Start({EveryAddress(answer_.port)});
    return;
  }
  // An address as digits needs no resolver.
  std::vector<SocketAddress> numeric;
  int err = 0;
  // AI_NUMERICHOST makes getaddrinfo refuse a name instead of asking the resolver, so this call
  // can run on the program's own thread.
  if (Lookup(answer_, true, numeric, err) == 0 && !numeric.empty()) {
    stage_ = Stage::kResolving;
    Start(std::move(numeric));
    return;
  }
  // A name: the resolver, on a thread of its own.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    ThrowSystemError("cannot connect to " + endpoint_ + ": cannot make a socket pair", errno);
  UniqueFd ours(pair[0]);
  auto resolution = std::make_shared<Resolution>();
  resolution->wake.Reset(pair[1]);
  try {
    // The thread captures copies of the shared pointer and the answer, never `this`, so the source
    // may be closed or destroyed while getaddrinfo still blocks.
    std::thread([resolution, answer = answer_] {
      std::vector<SocketAddress> found;
      int lookupErr = 0;
      resolution->code = Lookup(answer, false, found, lookupErr);
      resolution->err = lookupErr;
      resolution->addresses = std::move(found);
      // The release store pairs with the acquire load in Advance: whoever sees true also sees
      // code, err and addresses complete. It comes before the byte is sent, so a wait woken by
      // that byte finds the result ready.
      resolution->done.store(true, std::memory_order_release);
      const char byte = 1;
      // Gone already when the source was closed meanwhile: nothing to tell.
      (void)send(resolution->wake.Get(), &byte, 1, MSG_NOSIGNAL);
    }).detach();
  } catch (const std::system_error& e) {
    throw DeviceError("cannot connect to " + endpoint_ +
                      ": cannot start looking up the name: " + e.what());
  }
  // The members change only once the thread is running, so a throw above leaves stage_ at kClosed
  // and the local owners close the pair.
  resolution_ = std::move(resolution);
  socket_ = std::move(ours);
  stage_ = Stage::kResolving;
  SetStatus("Looking up " + HostText(answer_) + "...");
}

// The list must not be empty, since UDP takes front() unchecked; the callers see to that. UDP
// binds the first address alone, while TCP may go through them all.
void NetSource::Start(std::vector<SocketAddress> addresses) {
  addresses_ = std::move(addresses);
  next_ = 0;
  if (answer_.kind != NetworkKind::kUdp) {
    ConnectNext();
    return;
  }
  const SocketAddress& a = addresses_.front();
  UniqueFd fd(::socket(a.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
    // Saved before anything else runs, because building the message or closing the descriptor may
    // change errno.
    const int err = errno;
    stage_ = Stage::kClosed;
    throw DeviceError("cannot listen on " + endpoint_ + ": " + std::strerror(err), err);
  }
  socket_ = std::move(fd);
  datagrams_ = std::make_unique<DatagramReader>();
  stage_ = Stage::kOpen;
  SetStatus("Listening on " + endpoint_);
}

void NetSource::FailConnect(const std::string& reason) {
  ClosePort();
  // A connection that could not be made is lost as one that was: with
  // --reconnect it is tried again.
  throw ConnectionLost("cannot connect to " + endpoint_ + ": " + reason);
}

void NetSource::ConnectNext() {
  while (next_ < addresses_.size()) {
    // next_ moves on before the attempt, so the address being tried is at next_ - 1, where
    // Connected looks for it. If the first of two fails, next_ is 2 during the second attempt and
    // Connected reads index 1.
    const SocketAddress& a = addresses_[next_++];
    UniqueFd fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
      lastFailure_ = std::strerror(errno);
      continue;
    }
    // A signal's interruption leaves the connection going on: it is
    // looked at as one under way.
    const int rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a.address), a.length);
    if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {
      socket_ = std::move(fd);
      stage_ = Stage::kConnecting;
      SetStatus("Connecting to " + endpoint_ +
                (AddressText(a) != HostText(answer_) ? " (" + AddressText(a) + ")" : "") + "...");
      // A connect() that succeeds at once needs no wait for room to write.
      if (rc == 0) Connected();
      return;
    }
    lastFailure_ = std::strerror(errno);
  }
  FailConnect(lastFailure_.empty() ? "no address to connect to" : lastFailure_);
}

void NetSource::Connected() {
  stage_ = Stage::kOpen;
  if (answer_.kind == NetworkKind::kGpsd) {
    // MSG_NOSIGNAL turns a connection already broken into an EPIPE error instead of a SIGPIPE that
    // would end the program.
    const ssize_t n = RetryOnEintr(
        [&] { return ::send(socket_.Get(), kGpsdWatch.data(), kGpsdWatch.size(), MSG_NOSIGNAL); });
    if (n != static_cast<ssize_t>(kGpsdWatch.size())) {
      // A short send sets no errno, so EAGAIN stands in for it. The value is taken before
      // ClosePort, which may change errno.
      const int err = n < 0 ? errno : EAGAIN;
      ClosePort();
      throw DeviceError("cannot ask " + endpoint_ + " for NMEA: " + std::strerror(err), err);
    }
  }
  const SocketAddress& a = addresses_[next_ - 1];
  SetStatus("Connected to " + endpoint_ +
            (AddressText(a) != HostText(answer_) ? " (" + AddressText(a) + ")" : ""));
}

void NetSource::Advance() {
  if (stage_ == Stage::kResolving) {
    if (!resolution_->done.load(std::memory_order_acquire)) {
      if (TimedOut())
        FailConnect("the name did not resolve within " + std::to_string(kConnectSeconds) +
                    " seconds");
      return;
    }
    // Moved to a local first: FailConnect and Start replace or reset the members, and the result
    // must outlive that. The pair's end has done its work and makes room for the real socket.
    const std::shared_ptr<Resolution> r = std::move(resolution_);
    socket_.Reset();
    if (r->code != 0) FailConnect(LookupFailure(r->code, r->err));
    if (r->addresses.empty()) FailConnect("the name has no address");
    Start(r->addresses);
    return;
  }
  // Connecting: done when the socket takes bytes or has failed.
  pollfd p{socket_.Get(), POLLOUT, 0};
  // A timeout of 0 only looks. A failed connect also counts as ready, so n is 1 for success and
  // failure alike, and SO_ERROR tells them apart: 0 for connected, ECONNREFUSED for a refusal,
  // after which the next address is tried.
  const int n = RetryOnEintr([&] { return ::poll(&p, 1, 0); });
  if (n == 1) {
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    if (err == 0) {
      Connected();
      return;
    }
    lastFailure_ = std::strerror(err);
    socket_.Reset();
    ConnectNext();
    return;
  }
  if (TimedOut()) FailConnect("no answer within " + std::to_string(kConnectSeconds) + " seconds");
}

int NetSource::Fd() const {
  return socket_.Get();
}

int NetSource::MsUntilDue() const {
  // -1 means no time limit, as in poll(). While opening, 2.4 ms left is cut to 2 and returned as
  // 3.
  if (stage_ != Stage::kResolving && stage_ != Stage::kConnecting) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  // Rounded up, so that the time has passed when the wait ends.
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

bool NetSource::InputPending() {
  if (!waiting_.empty()) return true;
  if (stage_ == Stage::kClosed || (ending_ && stage_ != Stage::kOpen)) return false;
  if (stage_ != Stage::kOpen) {
    Advance();
    // A connection completed just now falls through and is read in this same call.
    if (stage_ != Stage::kOpen) return false;
  }
  // One read per run keeps a fast sender from holding the handler. The flag is set before reading,
  // so a read that finds nothing counts too.
  if (InRun() && readThisRun_) return false;
  readThisRun_ = true;
  if (answer_.kind == NetworkKind::kUdp)
    ReadDatagram();
  else
    ReadStream();
  return !waiting_.empty();
}

void NetSource::ReadStream() {
  const ssize_t n =
      RetryOnEintr([&] { return ::recv(socket_.Get(), block_.data(), block_.size(), 0); });
  if (n > 0) {
    std::size_t kept = static_cast<std::size_t>(n);
    // Take leaves the kept bytes at the front of block_ and returns their number. That may be 0
    // when the block held only JSON, and InputPending then reports nothing although bytes arrived.
    if (answer_.kind == NetworkKind::kGpsd) kept = gpsd_.Take(block_.data(), kept);
    waiting_ = {block_.data(), kept};
    return;
  }
  if (n == 0)
    throw ConnectionLost("the connection to " + endpoint_ + " was closed by the other side");
  if (errno == EAGAIN || errno == EWOULDBLOCK) return;
  const int err = errno;
  throw ConnectionLost("the connection to " + endpoint_ + " failed: " + std::strerror(err), err);
}

void NetSource::ReadDatagram() {
  msghdr message{};
  iovec piece{datagrams_->Space(), DatagramReader::Room()};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  const ssize_t n = RetryOnEintr([&] { return ::recvmsg(socket_.Get(), &message, 0); });
  // Zero is an empty datagram here, not the end of a connection as in ReadStream. recvmsg is used
  // because its flags tell whether the datagram was cut.
  if (n >= 0) {
    waiting_ = datagrams_->Take(static_cast<std::size_t>(n), (message.msg_flags & MSG_TRUNC) != 0);
    return;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return;
  ThrowSystemError("cannot read from " + endpoint_, errno);
}

void NetSource::Consume(std::size_t count) {
  // The clamp is needed because remove_prefix beyond the end is undefined.
  waiting_.remove_prefix(std::min(count, waiting_.size()));
}

void NetSource::ClosePort() {
  // Makes a second call harmless, such as the destructor's after FailConnect has already closed
  // the port.
  if (stage_ == Stage::kClosed) return;
  // The resolver's thread, if it still runs, finds its pair closed.
  resolution_.reset();
  (void)socket_.Close();
  stage_ = Stage::kClosed;
  waiting_ = {};
  openNumber_ = 0;
}

}  // namespace platform
