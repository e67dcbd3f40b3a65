// How network answers read: the endpoint of each good one, and what is said
// of each bad one.
#include "platform/network_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/device_error.h"

namespace {

using platform::NetworkAnswer;
using platform::NetworkKind;

// One row of the table of answers that must be accepted. The legend names the row in test output,
// and the test compares the other fields whole.
struct GoodCase {
  const char* legend;
  std::string answer;
  NetworkAnswer endpoint;
  // Text for the user rather than the stored form: the host "::1" is kept without brackets but
  // shown as "[::1] port 10110".
  std::string shown;  // EndpointText
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// GoodCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.legend;
}

// The rows pin down the defaults and how an answer splits. The leading word counts in any case,
// and blanks around the answer are dropped. Brackets are removed from an IPv6 host, so
// "gpsd:[::1]:2948" gives "::1" and 2948. For gpsd a missing host becomes localhost and a missing
// port 2947. For udp a lone piece is the port: "udp:10110" leaves the host empty, meaning every
// address, while "udp:[::]:10110" keeps "::" as its host. Ports are read as decimal, so "00080" is
// 80.
const GoodCase kGoodCases[] = {
    {"tcp to an IPv4 address",
     "tcp:127.0.0.1:10110",
     {NetworkKind::kTcp, "127.0.0.1", 10110},
     "127.0.0.1 port 10110"},
    {"tcp to an IPv6 address in brackets",
     "tcp:[::1]:10110",
     {NetworkKind::kTcp, "::1", 10110},
     "[::1] port 10110"},
    {"tcp to a host name",
     "tcp:ser2net.lan:4001",
     {NetworkKind::kTcp, "ser2net.lan", 4001},
     "ser2net.lan port 4001"},
    {"the word in capitals",
     "TCP:localhost:1",
     {NetworkKind::kTcp, "localhost", 1},
     "localhost port 1"},
    {"the highest port", "tcp:h:65535", {NetworkKind::kTcp, "h", 65535}, "h port 65535"},
    {"leading zeros in the port", "tcp:h:00080", {NetworkKind::kTcp, "h", 80}, "h port 80"},
    {"blanks around the answer",
     "  tcp:h-1_a.b:7 \t",
     {NetworkKind::kTcp, "h-1_a.b", 7},
     "h-1_a.b port 7"},
    {"an IPv6 address with a zone",
     "tcp:[fe80::1%eth0]:10110",
     {NetworkKind::kTcp, "fe80::1%eth0", 10110},
     "[fe80::1%eth0] port 10110"},
    {"an IPv4-mapped IPv6 address",
     "tcp:[::ffff:127.0.0.1]:9",
     {NetworkKind::kTcp, "::ffff:127.0.0.1", 9},
     "[::ffff:127.0.0.1] port 9"},
    {"gpsd alone: this machine's",
     "gpsd",
     {NetworkKind::kGpsd, "localhost", 2947},
     "gpsd at localhost port 2947"},
    {"gpsd in another case",
     "GPSD",
     {NetworkKind::kGpsd, "localhost", 2947},
     "gpsd at localhost port 2947"},
    {"gpsd on a host",
     "gpsd:boat.lan",
     {NetworkKind::kGpsd, "boat.lan", 2947},
     "gpsd at boat.lan port 2947"},
    {"gpsd on a host and port",
     "gpsd:127.0.0.1:3000",
     {NetworkKind::kGpsd, "127.0.0.1", 3000},
     "gpsd at 127.0.0.1 port 3000"},
    {"gpsd on an IPv6 address",
     "gpsd:[::1]",
     {NetworkKind::kGpsd, "::1", 2947},
     "gpsd at [::1] port 2947"},
    {"gpsd on an IPv6 address and port",
     "gpsd:[::1]:2948",
     {NetworkKind::kGpsd, "::1", 2948},
     "gpsd at [::1] port 2948"},
    {"udp on every address",
     "udp:10110",
     {NetworkKind::kUdp, "", 10110},
     "UDP port 10110 on every address"},
    {"udp on one address",
     "udp:127.0.0.1:10110",
     {NetworkKind::kUdp, "127.0.0.1", 10110},
     "UDP port 10110 on 127.0.0.1"},
    {"udp on every IPv6 address",
     "udp:[::]:10110",
     {NetworkKind::kUdp, "::", 10110},
     "UDP port 10110 on [::]"},
    {"Udp in mixed case", "Udp:5", {NetworkKind::kUdp, "", 5}, "UDP port 5 on every address"},
};

class GoodAnswer : public testing::TestWithParam<GoodCase> {};

// Checks the three functions on one answer: it must be recognised, parse to the expected endpoint,
// and that parsed endpoint, not the table's, must give the shown text.
TEST_P(GoodAnswer, ReadsAsItsEndpoint) {
  const GoodCase& c = GetParam();
  EXPECT_TRUE(platform::IsNetworkAnswer(c.answer));
  const NetworkAnswer got = platform::ParseNetworkAnswer(c.answer);
  EXPECT_EQ(got, c.endpoint) << got.host << " " << got.port;
  EXPECT_EQ(platform::EndpointText(got), c.shown);
}

// With no name generator the tests are numbered by row, so inserting a row in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(NetworkAnswers, GoodAnswer, testing::ValuesIn(kGoodCases));

struct BadCase {
  const char* legend;
  std::string answer;
  // Matched with find, so the wording around this part may change without breaking the row.
  std::string said;  // a part of the message
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.legend;
}

const BadCase kBadCases[] = {
    {"tcp alone", "tcp", "answer tcp:HOST:PORT"},
    {"tcp without a port", "tcp:localhost", "no port after the host"},
    {"tcp with an empty port", "tcp:localhost:", "from 1 to 65535"},
    {"tcp without a host", "tcp::10110", "no host before the port"},
    {"tcp with nothing", "tcp:", "no host before the port"},
    {"port 0", "tcp:h:0", "from 1 to 65535"},
    {"port past 65535", "tcp:h:65536", "from 1 to 65535"},
    {"a port far too big", "tcp:h:99999999999999999999999", "from 1 to 65535"},
    {"a signed port", "tcp:h:+80", "from 1 to 65535"},
    {"a port with letters", "tcp:h:80a", "from 1 to 65535"},
    {"an IPv6 address without brackets", "tcp:::1:10110", "goes in brackets"},
    {"an unclosed bracket", "tcp:[::1:10110", "no ']'"},
    {"something between ']' and ':'", "tcp:[::1]x:10110", "':' and the port must follow"},
    {"an IPv4 address in brackets", "tcp:[127.0.0.1]:10110", "is no IPv6 address"},
    {"letters in brackets", "tcp:[::g]:10110", "is no IPv6 address"},
    {"an empty zone", "tcp:[fe80::1%]:10110", "is no IPv6 address"},
    {"a blank inside the host", "tcp:my host:10110", "\"my host\" is no host name"},
    {"a control character, as messages show it", std::string("tcp:a\x1b:1"),
     "\"a\\u001b\" is no host name"},
    {"a slash in the host", "tcp:a/b:1", "is no host name"},
    {"a host too long", "tcp:" + std::string(254, 'a') + ":1", "longer than 253"},
    {"gpsd with an empty host", "gpsd:", "no host before the port"},
    {"gpsd with a bad port", "gpsd:h:x", "from 1 to 65535"},
    {"udp alone", "udp", "answer udp:PORT"},
    {"udp without a port", "udp:", "from 1 to 65535"},
    {"udp with a host and no port", "udp:127.0.0.1:", "from 1 to 65535"},
    {"udp with a name only", "udp:localhost", "from 1 to 65535"},
};

class BadAnswer : public testing::TestWithParam<BadCase> {};

// A malformed answer must still count as a network answer, so that its user hears what is wrong
// with it.
TEST_P(BadAnswer, IsRefusedSayingWhy) {
  const BadCase& c = GetParam();
  EXPECT_TRUE(platform::IsNetworkAnswer(c.answer));
  try {
    const NetworkAnswer got = platform::ParseNetworkAnswer(c.answer);
    // Reached only if nothing was thrown. An exception of another type passes the handler below,
    // and googletest reports it as a failure.
    ADD_FAILURE() << "read as " << got.host << " port " << got.port;
  } catch (const platform::DeviceError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind("cannot use \"", 0), 0u) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(NetworkAnswers, BadAnswer, testing::ValuesIn(kBadCases));

struct KindCase {
  const char* legend;
  std::string answer;
  bool network;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.legend;
}

// The word must stand whole, alone or before a colon: "tcpx:1:2" and "xudp:1" do not qualify, nor
// does a device path for merely containing colons.
const KindCase kKindCases[] = {
    {"a port number", "1", false},
    {"a device name", "USB0", false},
    {"a path", "/dev/ttyUSB0", false},
    {"a path with a colon", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", false},
    {"a word that starts like one", "tcpx:1:2", false},
    {"a word that ends like one", "xudp:1", false},
    {"gpsd with blanks", " gpsd ", true},
    {"the empty answer", "", false},
};

class AnswerKind : public testing::TestWithParam<KindCase> {};

// Answers that are not network ones are never parsed here; only the yes or no is checked.
TEST_P(AnswerKind, IsNetworkOnlyByItsWord) {
  EXPECT_EQ(platform::IsNetworkAnswer(GetParam().answer), GetParam().network);
}

INSTANTIATE_TEST_SUITE_P(NetworkAnswers, AnswerKind, testing::ValuesIn(kKindCases));

}  // namespace
