// Network receivers through Winsock, on loopback alone: the socket's event
// wakes the program's wait (WinEvents) as a COM port's read does, a TCP
// stream's bytes come through, gpsd is sent its WATCH command alone and its
// JSON is dropped, a datagram comes whole and ended as a line, and a refused
// connection and one closed by the other side are said as they are.
#include "platform/windows/win_net_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/device_error.h"
#include "platform/windows/win_events.h"

namespace {

using platform::WinNetSource;
using Clock = std::chrono::steady_clock;

const std::string kRmc = "$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62\r\n";

// Winsock for the test's own sockets.
struct Winsock {
  Winsock() { WSAStartup(MAKEWORD(2, 2), &data); }
  ~Winsock() { WSACleanup(); }
  WSADATA data{};
};

// A socket of the test's on 127.0.0.1, bound to a port the system picks.
class TestSocket {
 public:
  explicit TestSocket(int type) : fd_(socket(AF_INET, type, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  explicit TestSocket(SOCKET fd) : fd_(fd) {}
  ~TestSocket() { Close(); }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  SOCKET Fd() const { return fd_; }
  int Port() const { return port_; }
  void Close() {
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
    fd_ = INVALID_SOCKET;
  }
  // What came within timeout, until `want` bytes or the other side closed.
  std::string Receive(std::size_t want, int timeoutMs) const {
    std::string got;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && Clock::now() < until) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd_, &set);
      timeval tv{0, 100000};
      if (select(0, &set, nullptr, nullptr, &tv) != 1) continue;
      char buf[512];
      const int n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  SOCKET fd_;
  int port_ = 0;
};

class WinNetSourceTest : public testing::Test {
 protected:
  // The program's wait on the source's event alone (no console here).
  platform::WinEvents events_{nullptr, [this] { return source_.ReadEvent(); }, nullptr,
                              [this] { return source_.Buffered(); },
                              /*installHandler=*/false};
  Winsock winsock_;
  WinNetSource source_;

  void SetUp() override {
    events_.WhenSourceDue([this] { return source_.MsUntilDue(); });
  }

  // Runs as the shell does, a wait and then a run of reception, until `done`
  // holds (true) or 10 seconds pass (false); what each run read is added to
  // `got`, as the framing would take it.
  bool RunUntil(const std::function<bool()>& done, std::string* got = nullptr) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (Clock::now() >= until) return false;
      // The program's wait, unless it would block with nothing due: then a
      // bounded wait on the same event, so that a fault fails the test
      // instead of hanging it.
      if (source_.ReadEvent() != nullptr &&
          WaitForSingleObject(source_.ReadEvent(), 0) == WAIT_TIMEOUT && source_.MsUntilDue() < 0) {
        if (WaitForSingleObject(source_.ReadEvent(), 200) == WAIT_TIMEOUT) continue;
      } else {
        events_.WaitForInput();
      }
      source_.BeginRun();
      while (source_.InputPending()) {
        if (got) got->append(source_.Waiting());
        source_.Consume(source_.Waiting().size());
      }
      source_.EndRun();
    }
    return true;
  }
};

TEST_F(WinNetSourceTest, ATcpStreamComesThroughAndItsEndIsAConnectionLost) {
  TestSocket server(SOCK_STREAM);
  ASSERT_EQ(listen(server.Fd(), 4), 0);
  source_.OpenPort("comtcp:127.0.0.1:" + std::to_string(server.Port()) + ":4800,n,8,1");
  ASSERT_TRUE(RunUntil([&] { return source_.CurrentStage() == WinNetSource::Stage::kOpen; }))
      << source_.Status();
  EXPECT_EQ(source_.Status(), "Connected to 127.0.0.1 port " + std::to_string(server.Port()));
  EXPECT_EQ(source_.Transport(), "over TCP");
  TestSocket client(accept(server.Fd(), nullptr, nullptr));
  ASSERT_EQ(send(client.Fd(), kRmc.data(), static_cast<int>(kRmc.size()), 0),
            static_cast<int>(kRmc.size()));
  std::string got;
  ASSERT_TRUE(RunUntil([&] { return got.size() >= kRmc.size(); }, &got));
  EXPECT_EQ(got, kRmc);
  client.Close();
  try {
    RunUntil([] { return false; });
    ADD_FAILURE() << "the closed connection was not noticed";
  } catch (const platform::ConnectionLost& e) {
    EXPECT_EQ(std::string(e.what()), "the connection to 127.0.0.1 port " +
                                         std::to_string(server.Port()) +
                                         " was closed by the other side");
  }
}

TEST_F(WinNetSourceTest, GpsdIsSentTheWatchCommandAloneAndItsJsonIsDropped) {
  TestSocket server(SOCK_STREAM);
  ASSERT_EQ(listen(server.Fd(), 4), 0);
  source_.OpenPort("comgpsd:127.0.0.1:" + std::to_string(server.Port()) + ":4800,n,8,1");
  ASSERT_TRUE(RunUntil([&] { return source_.CurrentStage() == WinNetSource::Stage::kOpen; }));
  TestSocket gpsd(accept(server.Fd(), nullptr, nullptr));
  const std::string watch(platform::kGpsdWatch);
  EXPECT_EQ(gpsd.Receive(watch.size() + 1, 1000), watch);
  const std::string stream = "{\"class\":\"VERSION\",\"release\":\"3.25\"}\r\n" + kRmc +
                             "{\"class\":\"TPV\",\"path\":\"$GPRMC\"}\r\n" + kRmc;
  send(gpsd.Fd(), stream.data(), static_cast<int>(stream.size()), 0);
  std::string got;
  ASSERT_TRUE(RunUntil([&] { return got.size() >= 2 * kRmc.size(); }, &got));
  EXPECT_EQ(got, kRmc + kRmc);
}

TEST_F(WinNetSourceTest, ARefusedConnectionNamesHostPortAndReason) {
  // Bound and not listening: connections to it are refused.
  TestSocket closed(SOCK_STREAM);
  const std::string port = std::to_string(closed.Port());
  source_.OpenPort("comtcp:127.0.0.1:" + port + ":4800,n,8,1");
  try {
    RunUntil([] { return false; });
    ADD_FAILURE() << "connected to a port nobody listens on";
  } catch (const platform::DeviceError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("cannot connect to 127.0.0.1 port " + port + ": ", 0), 0u) << message;
  }
  EXPECT_FALSE(source_.IsOpen());
}

TEST_F(WinNetSourceTest, ADatagramComesWholeAndEndedAsALine) {
  int port = 0;
  {
    TestSocket probe(SOCK_DGRAM);
    port = probe.Port();
  }
  source_.OpenPort("comudp:127.0.0.1:" + std::to_string(port) + ":4800,n,8,1");
  EXPECT_EQ(source_.Status(), "Listening on UDP port " + std::to_string(port) + " on 127.0.0.1");
  TestSocket sender(SOCK_DGRAM);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string open = kRmc.substr(0, kRmc.size() - 2);
  sendto(sender.Fd(), open.data(), static_cast<int>(open.size()), 0,
         reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::string got;
  ASSERT_TRUE(RunUntil([&] { return !got.empty(); }, &got));
  EXPECT_EQ(got, kRmc);
}

}  // namespace
