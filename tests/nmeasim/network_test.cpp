// nmeasim over the network, on loopback: --tcp serves every client that
// connects, --udp sends one datagram a line; each prints the monitor's answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nmea_reader.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using nmeasim_test::Background;
using nmeasim_test::RunToEnd;

// A socket of the test's, closed when it goes.
class Socket {
 public:
  // Close-on-exec keeps the descriptor out of programs started while the socket is open. When
  // socket() fails, fd_ is -1, which the destructor skips.
  Socket(int family, int type) : fd_(socket(family, type | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would hold the same descriptor and close it a second time.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The port of an answer "tcp:127.0.0.1:PORT" or "udp:PORT".
int PortOf(const std::string& answer) {
  return std::stoi(answer.substr(answer.rfind(':') + 1));
}

// Reads from fd until `want` line feeds came or the time is over.
std::string ReadLines(int fd, int want, std::chrono::milliseconds timeout) {
  std::string got;
  // The deadline is fixed once, so data that trickles in cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::count(got.begin(), got.end(), '\n') < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Less than a whole millisecond counts as over. Stopping here also keeps a negative timeout
    // from poll, which would wait without end.
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Zero means the peer has closed. Here, as after a timeout, what came so far is returned and
    // the caller judges whether it is enough.
    if (n <= 0) break;
    // One recv can bring more than the lines still wanted, so the result may end in the middle of
    // a sentence.
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool ConnectLoopback(const Socket& s, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// Every line after the first line end (a client may join mid-sentence) is a
// sentence whose checksum matches, ended by CR LF.
void ExpectWholeSentences(const std::string& stream, std::size_t atLeast) {
  const std::size_t first = stream.find('\n');
  // A fatal assertion in a helper leaves the helper alone; the calling test goes on.
  ASSERT_NE(first, std::string::npos) << stream;
  const nmeasim_test::Reading r = nmeasim_test::ReadNmea(stream.substr(first + 1));
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  for (const nmeasim_test::Line& line : r.lines) {
    EXPECT_TRUE(line.checksumMatches) << line.body;
    EXPECT_EQ(line.noiseBefore, "") << line.body;
  }
  EXPECT_GE(r.lines.size(), atLeast) << stream;
}

TEST(Network, TcpServesEveryClientThatConnectsOnLoopback) {
  // Port 0 lets the system pick a free port, which the test then learns from the first line of
  // output.
  Background sim({"--tcp", "0", "--rate", "20"}, false);
  ASSERT_TRUE(sim.WaitFor("\n", 5s)) << sim.output();
  const std::string answer = sim.output().substr(0, sim.output().find('\n'));
  EXPECT_TRUE(std::regex_match(answer, std::regex("tcp:127\\.0\\.0\\.1:[1-9][0-9]*"))) << answer;
  Socket a(AF_INET, SOCK_STREAM), b(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(ConnectLoopback(a, PortOf(answer)));
  ASSERT_TRUE(ConnectLoopback(b, PortOf(answer)));
  // Twelve line feeds leave eleven lines once the first is cut off, so asking for ten leaves one
  // to spare.
  ExpectWholeSentences(ReadLines(a.fd(), 12, 10s), 10);
  ExpectWholeSentences(ReadLines(b.fd(), 12, 10s), 10);
  // A client that goes leaves the others served.
  close(a.fd());
  Socket c(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(ConnectLoopback(c, PortOf(answer)));
  ExpectWholeSentences(ReadLines(c.fd(), 6, 10s), 4);
  ExpectWholeSentences(ReadLines(b.fd(), 6, 10s), 4);
  EXPECT_TRUE(sim.Running());
}

TEST(Network, UdpSendsOneDatagramALine) {
  Socket receiver(AF_INET, SOCK_DGRAM);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in a is still zero, so bind picks a free one and getsockname reads back which.
  ASSERT_EQ(bind(receiver.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  getsockname(receiver.fd(), reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);
  // The receiver is bound before the simulator starts, so the datagrams wait in its socket buffer
  // until the loop below reads them after the program has ended.
  const auto r =
      RunToEnd({"--udp", "127.0.0.1:" + std::to_string(port), "--fast", "--count", "2"}, 10s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "udp:" + std::to_string(port) + "\n");
  // Two bursts: GPRMC, GPGGA, GPGSA each, and the GPGSV of the first.
  std::vector<std::string> datagrams;
  for (;;) {
    pollfd p{receiver.fd(), POLLIN, 0};
    // Up to the sixth datagram each wait may last 5 seconds; from then on a timeout of 0 just
    // drains what is already queued.
    if (poll(&p, 1, datagrams.size() >= 6 ? 0 : 5000) <= 0) break;
    // Larger than the biggest UDP payload, so recv cannot cut a datagram short.
    char buf[65536];
    const ssize_t n = recv(receiver.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    datagrams.emplace_back(buf, static_cast<std::size_t>(n));
  }
  ASSERT_GE(datagrams.size(), 6u);
  for (const std::string& d : datagrams) {
    const nmeasim_test::Reading r = nmeasim_test::ReadNmea(d);
    // Fatal, because the checks below index lines[0].
    ASSERT_EQ(r.lines.size(), 1u) << "not one line: " << d;
    EXPECT_TRUE(r.lines[0].checksumMatches) << d;
    EXPECT_TRUE(r.problems.empty() && r.trailing.empty() && r.lines[0].noiseBefore.empty()) << d;
  }
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test.
  EXPECT_EQ(datagrams.front().rfind("$GPRMC,", 0), 0u) << datagrams.front();
}

struct BadNetworkOption {
  const char* legend;
  std::vector<std::string> args;
  const char* said;
};

TEST(Network, BadNetworkOptionsExitWithTwoAndSayWhy) {
  // Port 0 is refused as a UDP destination, though --tcp takes it to mean any free port.
  const BadNetworkOption cases[] = {
      {"a port that is no number", {"--tcp", "x"}, "--tcp needs a port"},
      {"a port past 65535", {"--tcp", "70000"}, "--tcp needs a port"},
      {"udp without a host", {"--udp", "10110"}, "--udp needs HOST:PORT"},
      {"udp to port 0", {"--udp", "127.0.0.1:0"}, "--udp needs a port from 1"},
      {"two places for the stream", {"--tcp", "0", "--udp", "127.0.0.1:9"}, "give one"},
      {"tcp and a device", {"--tcp", "0", "--device", "-"}, "give one"},
  };
  for (const BadNetworkOption& c : cases) {
    const auto r = RunToEnd(c.args, 5s);
    EXPECT_EQ(r.status, 2) << c.legend;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.legend << ": " << r.err;
  }
}

}  // namespace
