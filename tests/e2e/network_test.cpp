// The real program reading receivers over the network, on loopback alone:
// a TCP stream, gpsd's NMEA (a stand-in here; the real gpsd in
// gpsd_test.cpp), UDP datagrams; what the screen says while it connects,
// and how each failure ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

using e2e::Millis;
using e2e::Monitor;
using e2e::MonitorModel;
using testing_support::Sentence;

const std::string kRmc = Sentence("GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E");
const std::string kRmc2 =
    Sentence("GPRMC,081837,A,3751.66,S,14507.37,E,001.0,090.0,130998,011.3,E");

// A socket of the test's, on a loopback address.
class LoopbackSocket {
 public:
  // family AF_INET (127.0.0.1) or AF_INET6 (::1), type SOCK_STREAM or
  // SOCK_DGRAM, bound to a port the system picks.
  LoopbackSocket(int family, int type) : family_(family) {
    fd_ = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_storage a = Address(0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), Length()) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  }
  explicit LoopbackSocket(int fd) : fd_(fd) {}
  ~LoopbackSocket() { Close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int Port() const { return port_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  sockaddr_storage Address(int port) const {
    sockaddr_storage a{};
    if (family_ == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(a);
      in.sin_family = AF_INET;
      in.sin_port = htons(static_cast<std::uint16_t>(port));
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(static_cast<std::uint16_t>(port));
      in6.sin6_addr = in6addr_loopback;
    }
    return a;
  }
  socklen_t Length() const {
    return family_ == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  }

  // The next connection, within timeout; none when it does not come.
  std::optional<int> Accept(Millis timeout) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return fd;
  }
  bool Send(std::string_view bytes) const {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool SendTo(std::string_view bytes, int port) const {
    const sockaddr_storage a = Address(port);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                  Length()) == static_cast<ssize_t>(bytes.size());
  }
  // What the other side sent until it closed, or until `quiet` passed with
  // nothing more.
  std::string Received(Millis quiet) const {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) != 1) break;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int family_ = AF_INET;
  int fd_ = -1;
  int port_ = 0;
};

// A TCP server on loopback, listening.
std::unique_ptr<LoopbackSocket> Listening(int family, int backlog = 4) {
  auto s = std::make_unique<LoopbackSocket>(family, SOCK_STREAM);
  if (!s->Ok() || listen(s->Fd(), backlog) != 0) return nullptr;
  return s;
}

// Starts the monitor and answers the prompt with `answer`.
void StartWith(Monitor& m, const std::string& answer) {
  m.Start();
  m.Answer(answer);
}

// The program has ended with status 1 and said `message` once the terminal
// was put back.
void ExpectFailure(Monitor& m, const std::string& message) {
  auto& t = m.Terminal();
  const auto status = t.WaitForExit();
  ASSERT_TRUE(status.has_value()) << t.ScreenDump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  const std::string after = e2e::AfterRestore(t);
  EXPECT_NE(after.find(message), std::string::npos) << after;
}

struct StreamCase {
  const char* legend;
  int family;
  std::string host;   // in the answer
  std::string shown;  // as row 20 names it
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.legend;
}

class TcpStream : public testing::TestWithParam<StreamCase> {};

// The fix reaches the screen and the log as from a serial line; the
// program sends nothing; the other side closing ends it with the message.
TEST_P(TcpStream, ShowsAndLogsTheFixAndEndsWhenTheOtherSideCloses) {
  const StreamCase& c = GetParam();
  const auto server = Listening(c.family);
  if (!server) GTEST_SKIP() << "no " << c.host << " on this machine";
  const std::string answer = "tcp:" + c.host + ":" + std::to_string(server->Port());
  Monitor m;
  StartWith(m, answer);
  auto& t = m.Terminal();
  const std::optional<int> accepted = server->Accept(e2e::DefaultTimeout());
  ASSERT_TRUE(accepted.has_value()) << t.ScreenDump();
  LoopbackSocket client(*accepted);
  const std::string endpoint = c.shown + " port " + std::to_string(server->Port());
  ASSERT_TRUE(t.WaitForText(20, 1, "Connected to " + endpoint)) << t.ScreenDump();
  // The waiting line keeps its rule: "com", the answer, ":" (cut at column 80).
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on comtcp:" + answer.substr(4, 3)))
      << t.ScreenDump();

  MonitorModel model(answer);
  ASSERT_TRUE(client.Send(kRmc));
  model.Receive(kRmc);
  ASSERT_TRUE(t.WaitForText(22, 42, "Receive data over TCP in progress")) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model, 10, 17), "") << t.ScreenDump();
  EXPECT_EQ(m.WaitForLog(model.Log()), model.Log());

  client.Close();
  ExpectFailure(m, "the connection to " + endpoint + " was closed by the other side");
  EXPECT_NE(e2e::AfterRestore(t).find("check that the receiver's server"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Network, TcpStream,
                         testing::Values(StreamCase{"IPv4", AF_INET, "127.0.0.1", "127.0.0.1"},
                                         StreamCase{"IPv6", AF_INET6, "[::1]", "[::1]"},
                                         StreamCase{"a host name through the resolver", AF_INET,
                                                    "localhost", "localhost"}),
                         [](const auto& info) {
                           return std::string(info.param.family == AF_INET6    ? "IPv6"
                                              : info.param.host == "localhost" ? "Name"
                                                                               : "IPv4");
                         });

TEST(Network, TheProgramSendsNothingOnATcpStream) {
  const auto server = Listening(AF_INET);
  ASSERT_TRUE(server);
  Monitor m;
  StartWith(m, "tcp:127.0.0.1:" + std::to_string(server->Port()));
  auto& t = m.Terminal();
  const std::optional<int> accepted = server->Accept(e2e::DefaultTimeout());
  ASSERT_TRUE(accepted.has_value()) << t.ScreenDump();
  LoopbackSocket client(*accepted);
  // A sentence handled before the waiting line is drawn has its progress
  // line covered by it: the sentence goes once the waiting line is there.
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on comtcp:")) << t.ScreenDump();
  ASSERT_TRUE(client.Send(kRmc));
  ASSERT_TRUE(t.WaitForText(22, 42, "Receive data over TCP in progress")) << t.ScreenDump();
  EXPECT_EQ(e2e::EndWithEscape(t), "");
  // The program has ended: its side is closed, and it sent nothing before.
  EXPECT_EQ(client.Received(Millis(2000)), "");
}

TEST(Network, ARefusedConnectionEndsTheProgramNamingHostPortAndReason) {
  // Bound and not listening: connections to it are refused.
  LoopbackSocket closedPort(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(closedPort.Ok());
  Monitor m;
  StartWith(m, "tcp:127.0.0.1:" + std::to_string(closedPort.Port()));
  ExpectFailure(m, "cannot connect to 127.0.0.1 port " + std::to_string(closedPort.Port()) +
                       ": Connection refused");
}

// A server whose queue of connections is full drops what comes next, so
// that a connect neither succeeds nor fails: as a host that does not answer.
struct SilentServer {
  SilentServer() : server(Listening(AF_INET, 0)) {
    if (!server) return;
    for (auto& f : fillers) {
      f = std::make_unique<LoopbackSocket>(
          socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      const sockaddr_storage a = server->Address(server->Port());
      connect(f->Fd(), reinterpret_cast<const sockaddr*>(&a), server->Length());
    }
  }
  std::unique_ptr<LoopbackSocket> server;
  std::unique_ptr<LoopbackSocket> fillers[3];
};

TEST(Network, WhileItConnectsTheScreenSaysSoAndEscapeEndsTheProgram) {
  SilentServer silent;
  ASSERT_TRUE(silent.server);
  const std::string port = std::to_string(silent.server->Port());
  Monitor m;
  StartWith(m, "tcp:127.0.0.1:" + port);
  auto& t = m.Terminal();
  ASSERT_TRUE(t.WaitForText(20, 1, "Connecting to 127.0.0.1 port " + port + "..."))
      << t.ScreenDump();
  EXPECT_EQ(e2e::EndWithEscape(t, Millis(2000)), "");
}

TEST(Network, AConnectionThatNeverAnswersTimesOut) {
  SilentServer silent;
  ASSERT_TRUE(silent.server);
  const std::string port = std::to_string(silent.server->Port());
  Monitor m;
  StartWith(m, "tcp:127.0.0.1:" + port);
  ASSERT_TRUE(m.Terminal().WaitForText(20, 1, "Connecting to")) << m.Terminal().ScreenDump();
  ExpectFailure(m, "cannot connect to 127.0.0.1 port " + port + ": no answer within 5 seconds");
}

TEST(Network, ABadNetworkAnswerEndsTheProgramSayingWhatIsWrong) {
  Monitor m;
  StartWith(m, "tcp:127.0.0.1");
  ExpectFailure(m, "cannot use \"tcp:127.0.0.1\": no port after the host");
}

// A stand-in for gpsd: its greeting, the WATCH command it must get (and
// nothing else), its JSON replies between the sentences.
TEST(Network, GpsdIsAskedForNmeaAndItsJsonNeverReachesTheScreen) {
  const auto server = Listening(AF_INET);
  ASSERT_TRUE(server);
  const std::string answer = "gpsd:127.0.0.1:" + std::to_string(server->Port());
  Monitor m;
  StartWith(m, answer);
  auto& t = m.Terminal();
  const std::optional<int> accepted = server->Accept(e2e::DefaultTimeout());
  ASSERT_TRUE(accepted.has_value()) << t.ScreenDump();
  LoopbackSocket gpsd(*accepted);
  ASSERT_TRUE(gpsd.Send(
      "{\"class\":\"VERSION\",\"release\":\"3.25\",\"proto_major\":3,\"proto_minor\":15}\r\n"));
  EXPECT_EQ(gpsd.Received(Millis(1000)), "?WATCH={\"enable\":true,\"nmea\":true}\n");
  MonitorModel model(answer);
  // A '$' inside gpsd's JSON would start a sentence if it reached the framing.
  const std::string json =
      "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"$GPRMC,1\"}]}\r\n"
      "{\"class\":\"WATCH\",\"enable\":true,\"json\":false,\"nmea\":true}\r\n";
  ASSERT_TRUE(gpsd.Send(json + kRmc + "{\"class\":\"TPV\",\"mode\":3}\r\n" + kRmc2));
  model.Receive(kRmc + kRmc2);
  ASSERT_TRUE(t.WaitForText(22, 42, "Receive data from gpsd in progress")) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model, 10, 17), "") << t.ScreenDump();
  EXPECT_EQ(m.WaitForLog(model.Log()), model.Log());
  // The last byte handed on was the line feed of the last sentence.
  EXPECT_TRUE(t.WaitForText(21, 59, "◙")) << t.ScreenDump();
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

// Waits until `done` holds, up to timeout. The harness's own waits end
// early once the program has sat idle a while; here it sleeps between
// attempts to connect, and is woken by a connection the test makes.
bool Eventually(e2e::TerminalSession& t, const std::function<bool()>& done, Millis timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!t.WaitUntil(done, Millis(500)))
    if (std::chrono::steady_clock::now() >= until || !t.Running()) return done();
  return true;
}

// With --reconnect a connection the other side closes is waited for and
// made again; the screen and the log go on.
TEST(Network, WithReconnectAClosedConnectionIsMadeAgain) {
  const auto server = Listening(AF_INET);
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->Port());
  const std::string answer = "tcp:127.0.0.1:" + port;
  Monitor m;
  m.arguments = {"--reconnect"};
  StartWith(m, answer);
  auto& t = m.Terminal();
  MonitorModel model(answer);
  {
    const std::optional<int> first = server->Accept(e2e::DefaultTimeout());
    ASSERT_TRUE(first.has_value()) << t.ScreenDump();
    LoopbackSocket client(*first);
    ASSERT_TRUE(client.Send(kRmc));
    model.Receive(kRmc);
    EXPECT_EQ(m.WaitForLog(model.Log()), model.Log());
  }
  ASSERT_TRUE(Eventually(
      t,
      [&] {
        return t.RowText(20).find(": lost, waiting for it to come back; Esc quits") !=
               std::string::npos;
      },
      Millis(5000)))
      << t.ScreenDump();
  const std::optional<int> again = server->Accept(Millis(10000));
  ASSERT_TRUE(again.has_value()) << t.ScreenDump();
  LoopbackSocket client(*again);
  ASSERT_TRUE(Eventually(
      t, [&] { return t.RowText(20).rfind("Connected to 127.0.0.1 port " + port, 0) == 0; },
      Millis(5000)))
      << t.ScreenDump();
  ASSERT_TRUE(client.Send(kRmc2));
  model.Receive(kRmc2);
  EXPECT_EQ(m.WaitForLog(model.Log()), model.Log());
  EXPECT_EQ(e2e::WaitForRows(t, model, 10, 17), "") << t.ScreenDump();
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

// With --reconnect a server that is not up yet is tried again until it is.
TEST(Network, WithReconnectARefusedConnectionIsTriedAgain) {
  auto closed = std::make_unique<LoopbackSocket>(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(closed->Ok());
  const int port = closed->Port();
  Monitor m;
  m.arguments = {"--reconnect"};
  StartWith(m, "tcp:127.0.0.1:" + std::to_string(port));
  auto& t = m.Terminal();
  ASSERT_TRUE(Eventually(
      t, [&] { return t.RowText(20).find(": lost, waiting for it") != std::string::npos; },
      Millis(5000)))
      << t.ScreenDump();
  // The same port, listening now.
  ASSERT_EQ(listen(closed->Fd(), 4), 0);
  ASSERT_TRUE(closed->Accept(Millis(10000)).has_value()) << t.ScreenDump();
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

// Datagrams of one sentence each, with and without line ends, are framed
// each on its own.
TEST(Network, UdpDatagramsAreFramedOneByOne) {
  // A free port: the system picks one for a socket of the test's, which then
  // gives it up for the program.
  int port = 0;
  {
    LoopbackSocket probe(AF_INET, SOCK_DGRAM);
    ASSERT_TRUE(probe.Ok());
    port = probe.Port();
  }
  const std::string answer = "udp:127.0.0.1:" + std::to_string(port);
  Monitor m;
  StartWith(m, answer);
  auto& t = m.Terminal();
  ASSERT_TRUE(
      t.WaitForText(20, 1, "Listening on UDP port " + std::to_string(port) + " on 127.0.0.1"))
      << t.ScreenDump();
  LoopbackSocket sender(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(sender.Ok());
  MonitorModel model(answer);
  // The line end left off the first: the second's "$" would drop it if
  // datagrams ran on into each other.
  ASSERT_TRUE(sender.SendTo(kRmc.substr(0, kRmc.size() - 2), port));
  ASSERT_TRUE(sender.SendTo(kRmc2, port));
  model.Receive(kRmc + kRmc2);
  ASSERT_TRUE(t.WaitForText(22, 42, "Receive data over UDP in progress")) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model, 10, 17), "") << t.ScreenDump();
  EXPECT_EQ(m.WaitForLog(model.Log()), model.Log());
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

}  // namespace
