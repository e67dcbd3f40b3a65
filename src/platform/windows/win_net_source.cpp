/*
 * Takes a network answer from its text to readable bytes in small steps: OpenParsed starts the
 * work, and later InputPending calls move it on through Advance until the stage is kOpen. A UDP
 * port needs no connecting and is open as soon as it is bound, while TCP and gpsd try one address
 * after another. Received bytes are not copied out: waiting_ is a view of them, and nothing more
 * is read until Consume has emptied it. The Resolution is the one object two threads touch; the
 * rest belongs to the caller's thread.
 */
#include "platform/windows/win_net_source.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "platform/device_error.h"
#include "platform/windows/win_text.h"

namespace platform {

// Filled by the resolver's thread, then `done` set and `wake` signalled.
// Held by the source and the thread, each dropping its hold (Release); the
// last one frees it, so a source closed while the thread still waits for
// the resolver leaves it to end on its own.
struct WinNetSource::Resolution {
  // One hold for the source and one for the thread, counted before the thread exists.
  std::atomic<int> holds{2};
  std::atomic<bool> done{false};
  // The thread's own copy, since the source's answer_ may change or go while the lookup runs.
  NetworkAnswer answer;
  int code = 0;  // getaddrinfo's
  std::vector<SocketAddress> addresses;
  HANDLE wake = nullptr;
};

namespace {

void Release(WinNetSource::Resolution* r) {
  // fetch_sub gives the count before the subtraction: the first holder sees 2 and leaves, the last
  // sees 1 and frees. The event goes with the last hold, so the thread's SetEvent still has a
  // valid handle after the source has closed.
  if (r != nullptr && r->holds.fetch_sub(1) == 1) {
    CloseHandle(r->wake);
    delete r;
  }
}

std::string Reason(int err) {
  std::string text = SystemMessage(static_cast<DWORD>(err));
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text;
}

// IPv6 is put in brackets, "::1" becoming "[::1]", which keeps its colons apart from a port's.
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

// Returns getaddrinfo's code and appends to `out` only on success. With `numeric`, AI_NUMERICHOST
// makes a host name fail at once instead of being looked up, so OpenParsed can call this without
// waiting on a name server.
int Lookup(const NetworkAnswer& answer, bool numeric, std::vector<SocketAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = answer.kind == NetworkKind::kUdp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0) |
                   (answer.kind == NetworkKind::kUdp ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  const std::string port = std::to_string(answer.port);
  const int code = getaddrinfo(answer.host.c_str(), port.c_str(), &hints, &list);
  if (code != 0) return code;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // An address larger than the storage would overrun the copy below; skipping it means success
    // can still leave `out` empty, which callers check.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
    a.length = static_cast<int>(ai->ai_addrlen);
    a.family = ai->ai_family;
    out.push_back(a);
  }
  freeaddrinfo(list);
  return 0;
}

// Touches only the Resolution, never the source, which may be gone by now. Release comes last
// because it may free `r`.
DWORD WINAPI ResolveOnThread(LPVOID param) {
  auto* r = static_cast<WinNetSource::Resolution*>(param);
  std::vector<SocketAddress> found;
  r->code = Lookup(r->answer, false, found);
  r->addresses = std::move(found);
  // Pairs with the acquire load in Advance: whoever sees `done` also sees code and addresses. The
  // event follows, so a woken caller finds `done` set.
  r->done.store(true, std::memory_order_release);
  SetEvent(r->wake);
  Release(r);
  return 0;
}

SocketAddress EveryAddress(std::uint16_t port) {
  SocketAddress a;
  auto& in = reinterpret_cast<sockaddr_in&>(a.address);
  in.sin_family = AF_INET;
  // Network byte order: port 2000 (0x07D0) is stored as the bytes 07 D0.
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_ANY);
  a.length = sizeof in;
  a.family = AF_INET;
  return a;
}

}  // namespace

WinNetSource::WinNetSource() {
  WSADATA data{};
  // A failed start is only remembered here; OpenParsed reports it.
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinNetSource::~WinNetSource() {
  // The socket must be closed while Winsock is still up.
  ClosePort();
  if (started_) WSACleanup();
}

void WinNetSource::SetStatus(std::string status) {
  if (status == status_) return;
  status_ = std::move(status);
  ++statusChanges_;
}

std::string WinNetSource::Transport() const {
  return TransportText(answer_.kind);
}

// Clears what an earlier open left, then takes one of three ways: UDP without a host listens on
// every IPv4 address, a numeric address starts directly, and a name goes to a thread.
void WinNetSource::OpenParsed(const OpenRequest& request) {
  answer_ = ParseNetworkAnswer(request.portText);
  endpoint_ = EndpointText(answer_);
  if (!started_) throw DeviceError("cannot connect to " + endpoint_ + ": Winsock did not start");
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectSeconds);
  gpsd_ = GpsdStream();
  waiting_ = {};
  ending_ = false;
  lastFailure_.clear();
  // Set before Start, because ClosePort returns early when the stage is kClosed and there is no
  // socket, and would then leave an event created in a failed attempt.
  stage_ = Stage::kResolving;
  if (answer_.kind == NetworkKind::kUdp && answer_.host.empty()) {
    Start({EveryAddress(answer_.port)});
    return;
  }
  std::vector<SocketAddress> numeric;
  if (Lookup(answer_, true, numeric) == 0 && !numeric.empty()) {
    Start(std::move(numeric));
    return;
  }
  auto* r = new Resolution;
  r->answer = answer_;
  // Manual reset: once the lookup ends the event stays signalled, however often it is waited on.
  r->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread =
      r->wake != nullptr ? CreateThread(nullptr, 0, &ResolveOnThread, r, 0, nullptr) : nullptr;
  if (thread == nullptr) {
    // Read before CloseHandle can change it. No thread holds `r`, so it is deleted directly
    // instead of through Release.
    const DWORD err = GetLastError();
    if (r->wake != nullptr) CloseHandle(r->wake);
    delete r;
    stage_ = Stage::kClosed;
    throw DeviceError("cannot connect to " + endpoint_ +
                      ": cannot start looking up the name: " + Reason(static_cast<int>(err)));
  }
  CloseHandle(thread);
  resolution_ = r;
  SetStatus("Looking up " + HostText(answer_) + "...");
}

// `addresses` must not be empty. UDP binds the first one only.
void WinNetSource::Start(std::vector<SocketAddress> addresses) {
  addresses_ = std::move(addresses);
  next_ = 0;
  if (answer_.kind != NetworkKind::kUdp) {
    ConnectNext();
    return;
  }
  const SocketAddress& a = addresses_.front();
  socket_ = ::socket(a.family, SOCK_DGRAM, IPPROTO_UDP);
  event_ = WSACreateEvent();
  if (socket_ == INVALID_SOCKET || event_ == WSA_INVALID_EVENT ||
      WSAEventSelect(socket_, event_, FD_READ) != 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
    // Saved first, as the calls in ClosePort may replace the error.
    const int err = WSAGetLastError();
    ClosePort();
    throw DeviceError("cannot listen on " + endpoint_ + ": " + Reason(err));
  }
  datagrams_ = std::make_unique<DatagramReader>();
  stage_ = Stage::kOpen;
  SetStatus("Listening on " + endpoint_);
}

void WinNetSource::FailConnect(const std::string& reason) {
  ClosePort();
  // A connection that could not be made is lost as one that was: with
  // --reconnect it is tried again.
  throw ConnectionLost("cannot connect to " + endpoint_ + ": " + reason);
}

void WinNetSource::CloseSocket() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  if (event_ != WSA_INVALID_EVENT) WSACloseEvent(event_);
  event_ = WSA_INVALID_EVENT;
}

// next_ moves past an address as it is tried: with two, the first try leaves it at 1, the second
// at 2, and a further failure throws the last reason. The deadline from OpenParsed covers all
// tries together.
void WinNetSource::ConnectNext() {
  while (next_ < addresses_.size()) {
    const SocketAddress& a = addresses_[next_++];
    CloseSocket();
    socket_ = ::socket(a.family, SOCK_STREAM, IPPROTO_TCP);
    event_ = WSACreateEvent();
    // WSAEventSelect makes the socket non-blocking: connect returns at once.
    if (socket_ == INVALID_SOCKET || event_ == WSA_INVALID_EVENT ||
        WSAEventSelect(socket_, event_, FD_CONNECT | FD_READ | FD_CLOSE) != 0) {
      lastFailure_ = Reason(WSAGetLastError());
      continue;
    }
    const int rc = ::connect(socket_, reinterpret_cast<const sockaddr*>(&a.address), a.length);
    // Even an immediate success stays in kConnecting; Advance learns of it from FD_CONNECT.
    if (rc == 0 || WSAGetLastError() == WSAEWOULDBLOCK) {
      stage_ = Stage::kConnecting;
      SetStatus("Connecting to " + endpoint_ +
                (AddressText(a) != HostText(answer_) ? " (" + AddressText(a) + ")" : "") + "...");
      return;
    }
    lastFailure_ = Reason(WSAGetLastError());
  }
  FailConnect(lastFailure_.empty() ? "no address to connect to" : lastFailure_);
}

void WinNetSource::Connected() {
  stage_ = Stage::kOpen;
  if (answer_.kind == NetworkKind::kGpsd) {
    const int n = ::send(socket_, kGpsdWatch.data(), static_cast<int>(kGpsdWatch.size()), 0);
    // A short send counts as failure too: the rest of the command is not sent later.
    if (n != static_cast<int>(kGpsdWatch.size())) {
      const int err = WSAGetLastError();
      ClosePort();
      throw DeviceError("cannot ask " + endpoint_ + " for NMEA: " + Reason(err));
    }
  }
  const SocketAddress& a = addresses_[next_ - 1];
  SetStatus("Connected to " + endpoint_ +
            (AddressText(a) != HostText(answer_) ? " (" + AddressText(a) + ")" : ""));
}

void WinNetSource::Advance() {
  if (stage_ == Stage::kResolving) {
    if (!resolution_->done.load(std::memory_order_acquire)) {
      if (TimedOut())
        FailConnect("the name did not resolve within " + std::to_string(kConnectSeconds) +
                    " seconds");
      return;
    }
    // Taken out of the member before anything below can throw, so that ClosePort does not drop the
    // same hold twice.
    Resolution* r = std::exchange(resolution_, nullptr);
    const int code = r->code;
    std::vector<SocketAddress> found = std::move(r->addresses);
    Release(r);
    if (code != 0)
      FailConnect(code == WSAHOST_NOT_FOUND || code == WSANO_DATA
                      ? "the name does not resolve (" + Reason(code) + ")"
                      : "cannot look up the name: " + Reason(code));
    if (found.empty()) FailConnect("the name has no address");
    Start(std::move(found));
    return;
  }
  WSANETWORKEVENTS happened{};
  if (WSAEnumNetworkEvents(socket_, event_, &happened) != 0) FailConnect(Reason(WSAGetLastError()));
  // Looked at before the deadline, so a connection that was made just in time still counts.
  if (happened.lNetworkEvents & FD_CONNECT) {
    const int err = happened.iErrorCode[FD_CONNECT_BIT];
    if (err == 0) {
      Connected();
      return;
    }
    lastFailure_ = Reason(err);
    ConnectNext();
    return;
  }
  if (TimedOut()) FailConnect("no answer within " + std::to_string(kConnectSeconds) + " seconds");
}

// The handle changes with the stage and with each address tried, so it must be asked for anew
// before each wait.
HANDLE WinNetSource::ReadEvent() const {
  if (stage_ == Stage::kResolving && resolution_ != nullptr) return resolution_->wake;
  return event_ == WSA_INVALID_EVENT ? nullptr : event_;
}

int WinNetSource::MsUntilDue() const {
  if (stage_ != Stage::kResolving && stage_ != Stage::kConnecting) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  // The cast drops fractions, so 1 is added to avoid waking early: 1500.7 ms left gives 1501.
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

bool WinNetSource::InputPending() {
  if (!waiting_.empty()) return true;
  if (stage_ == Stage::kClosed || (ending_ && stage_ != Stage::kOpen)) return false;
  if (stage_ != Stage::kOpen) {
    Advance();
    if (stage_ != Stage::kOpen) return false;
  }
  // At most one read in a run, so a busy sender cannot keep the caller here.
  if (InRun() && readThisRun_) return false;
  readThisRun_ = true;
  // Resets the event; a recv that leaves bytes behind sets it again.
  WSANETWORKEVENTS happened{};
  WSAEnumNetworkEvents(socket_, event_, &happened);
  if (answer_.kind == NetworkKind::kUdp)
    ReadDatagram();
  else
    ReadStream();
  return !waiting_.empty();
}

void WinNetSource::ReadStream() {
  const int n = ::recv(socket_, block_.data(), static_cast<int>(block_.size()), 0);
  if (n > 0) {
    std::size_t kept = static_cast<std::size_t>(n);
    if (answer_.kind == NetworkKind::kGpsd) kept = gpsd_.Take(block_.data(), kept);
    // `kept` may be 0 when gpsd_ leaves nothing; InputPending then reports no input.
    waiting_ = {block_.data(), kept};
    return;
  }
  if (n == 0)
    throw ConnectionLost("the connection to " + endpoint_ + " was closed by the other side");
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return;
  throw ConnectionLost("the connection to " + endpoint_ + " failed: " + Reason(err), err);
}

void WinNetSource::ReadDatagram() {
  const int n = ::recv(socket_, datagrams_->Space(), static_cast<int>(DatagramReader::Room()), 0);
  // Zero is an empty datagram here, not a closed connection as in ReadStream.
  if (n >= 0) {
    waiting_ = datagrams_->Take(static_cast<std::size_t>(n), false);
    return;
  }
  const int err = WSAGetLastError();
  // The datagram was longer than the buffer: its first bytes are there.
  if (err == WSAEMSGSIZE) {
    waiting_ = datagrams_->Take(DatagramReader::Room(), true);
    return;
  }
  // A datagram that an earlier send of ours bounced is no reason to stop:
  // nothing is sent, but Windows reports ICMP errors on UDP reads.
  if (err == WSAEWOULDBLOCK || err == WSAECONNRESET) return;
  throw DeviceError("cannot read from " + endpoint_ + ": " + Reason(err));
}

void WinNetSource::Consume(std::size_t count) {
  // Capped, since removing more than the view holds is undefined.
  waiting_.remove_prefix(count < waiting_.size() ? count : waiting_.size());
}

// Unread bytes are dropped, but endpoint_ stays for the messages built after closing. A lookup
// still running is not waited for.
void WinNetSource::ClosePort() {
  if (stage_ == Stage::kClosed && socket_ == INVALID_SOCKET) return;
  Release(std::exchange(resolution_, nullptr));
  CloseSocket();
  stage_ = Stage::kClosed;
  waiting_ = {};
  openNumber_ = 0;
}

}  // namespace platform
