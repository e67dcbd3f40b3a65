// A port that goes away while the program runs with --reconnect: when it is
// tried again (the retry policy, by kind of source), what the screen says,
// that keys work meanwhile and the program sleeps between attempts, and that
// the screen, saving and the log go on as they were once it is back.
#include "app/reconnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "app/shell.h"
#include "support/memory_platform.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using app::Reconnection;
using app::RetryDelay;
using platform::SourceKind;
using testing_support::Sentence;

struct DelayCase {
  const char* legend;
  SourceKind kind;
  int failed;
  std::chrono::milliseconds delay;
};

class RetryDelays : public testing::TestWithParam<DelayCase> {};

TEST_P(RetryDelays, FollowTheKindOfSource) {
  const DelayCase& c = GetParam();
  EXPECT_EQ(RetryDelay(app::RetryPolicyFor(c.kind), c.failed), c.delay) << c.legend;
}

INSTANTIATE_TEST_SUITE_P(
    Policies, RetryDelays,
    testing::Values(
        DelayCase{"a device: a second after the loss", SourceKind::kDevice, 0, 1000ms},
        DelayCase{"a device: a second after a failed attempt", SourceKind::kDevice, 1, 1000ms},
        DelayCase{"a device: still a second after many", SourceKind::kDevice, 500, 1000ms},
        DelayCase{"the network: a second after the loss", SourceKind::kNetwork, 0, 1000ms},
        DelayCase{"the network: doubled after one failure", SourceKind::kNetwork, 1, 2000ms},
        DelayCase{"the network: doubled again", SourceKind::kNetwork, 2, 4000ms},
        DelayCase{"the network: never more than 4 s", SourceKind::kNetwork, 3, 4000ms},
        DelayCase{"the network: a day of failures does not overflow", SourceKind::kNetwork, 86400,
                  4000ms}));

TEST(Reconnection, SchedulesEachAttemptFromTheLastFailure) {
  using TimePoint = Reconnection::TimePoint;
  const TimePoint t0 = TimePoint() + 100s;
  Reconnection r;
  EXPECT_FALSE(r.Waiting());
  EXPECT_FALSE(r.Due(t0));
  r.Lost(t0, app::kNetworkRetry);
  EXPECT_TRUE(r.Waiting());
  EXPECT_FALSE(r.Due(t0 + 999ms));
  EXPECT_TRUE(r.Due(t0 + 1s));
  r.Failed(t0 + 1100ms);  // an open that took 100 ms
  EXPECT_EQ(r.NextAttempt(), t0 + 3100ms);
  r.Failed(t0 + 3100ms);
  EXPECT_EQ(r.NextAttempt(), t0 + 7100ms);
  EXPECT_EQ(r.FailedAttempts(), 2);
  r.Reopened();
  EXPECT_FALSE(r.Waiting());
  EXPECT_FALSE(r.Due(t0 + 10s));
  // A second loss starts again from the first delay.
  r.Lost(t0 + 20s, app::kNetworkRetry);
  EXPECT_EQ(r.NextAttempt(), t0 + 21s);
  EXPECT_EQ(r.FailedAttempts(), 0);
  EXPECT_EQ(r.Losses(), 2);
}

const std::string kFix1 =
    Sentence("GPRMC,010203,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E");
const std::string kFix2 =
    Sentence("GPRMC,010204,A,4916.46,N,12311.13,W,000.5,054.7,191194,020.3,E");
const std::string kFix3 =
    Sentence("GPRMC,010205,A,4916.47,N,12311.14,W,000.5,054.7,191194,020.3,E");
// The record each fix appends.
std::string RecordOf(const std::string& sentence) {
  std::string body = sentence.substr(1, sentence.find('*') - 1);
  std::string record;
  for (const char c : body) record += c == ',' ? ';' : c;
  return record.substr(0, record.rfind(';') + 1);
}

const std::string kLost = "Port com2: lost, waiting for it to come back; Esc quits";
std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

struct Rig {
  platform::MemoryConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::ScriptedSerialPort serial;
  platform::MemoryFileStore files;
  platform::ScriptedEvents events{keyboard, serial};
  app::Shell shell;
  app::Outcome outcome;

  explicit Rig(bool reconnect = true, std::string answer = "2")
      : shell({console, keyboard, serial, files, events}, Options(reconnect)) {
    console.AddAnswer(std::move(answer));
  }
  static app::Options Options(bool reconnect) {
    app::Options o;
    o.reconnect = reconnect;
    return o;
  }
  int Run() {
    outcome = shell.Run();
    return app::ExitStatus(outcome);
  }
  std::string Row(int row) const { return console.Model().Row(row); }
  // The deadlines of the waits, from the first one, in milliseconds.
  std::vector<long> DeadlinesMs() const {
    std::vector<long> ms;
    for (const auto d : events.deadlines)
      ms.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(d - events.deadlines[0]).count()));
    return ms;
  }
};

TEST(Reconnect, APortThatGoesAwayIsTriedOnceASecondUntilItIsBack) {
  Rig rig;
  std::string row20WhileLost;
  rig.events.Bytes(kFix1)
      .Lose()
      .Then([&] {
        rig.serial.refuseOpens = 3;
        row20WhileLost = rig.Row(20);
      })
      .Bytes(kFix2)  // comes once the port is open again
      .Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(row20WhileLost, Padded(kLost));
  // Three attempts fail a second apart, the fourth opens it; no wait in
  // between ends before an attempt is due.
  EXPECT_EQ(rig.DeadlinesMs(), (std::vector<long>{0, 1000, 2000, 3000}));
  // Each attempt opens the same request as start-up did.
  ASSERT_EQ(rig.serial.opened.size(), 5u);
  EXPECT_EQ(rig.serial.opened[0].portText, "2");
  EXPECT_EQ(rig.serial.opened[0].baud, 4800);
  for (const platform::OpenRequest& request : rig.serial.opened)
    EXPECT_EQ(request, rig.serial.opened[0]);
  EXPECT_EQ(rig.Row(20), Padded("Port com2: back after 1 loss"));
  EXPECT_EQ(rig.files.content, RecordOf(kFix1) + RecordOf(kFix2));
  EXPECT_EQ(rig.Row(10).substr(0, 30), "Data=19/11/94,Ora UTC=01:02:04");
  EXPECT_EQ(rig.shell.Reception().verified, 2u);
  EXPECT_FALSE(rig.serial.IsOpen());
  EXPECT_EQ(rig.console.beeps, 2);
}

// The first part of a fix comes before the loss and the rest of it, as if
// nothing had been missed, once the port is back: the sentence the two would
// make is not logged, and the next one is.
TEST(Reconnect, ASentenceCutByTheLossIsNeverLogged) {
  Rig rig;
  const std::size_t cut = kFix2.size() / 2;
  rig.events.Bytes(kFix1 + kFix2.substr(0, cut))
      .Lose()
      .Bytes(kFix2.substr(cut) + kFix3)
      .Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.files.content, RecordOf(kFix1) + RecordOf(kFix3));
  EXPECT_EQ(rig.shell.Reception().transferErrors, 0u);
  EXPECT_EQ(rig.shell.Logic().Framing().started, 0);
}

TEST(Reconnect, KeysWorkWhileThePortIsAwayAndDoNotPutTheAttemptOff) {
  Rig rig;
  rig.events.Bytes(kFix1)
      .Lose()
      .Pass(300ms)
      .Key(platform::kKeyF1)  // saving off
      .Pass(300ms)
      .Key(platform::kKeyF2)
      .Bytes(kFix2)
      .Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.Row(9).substr(0, 27), "PROVA PRESSIONE TASTO F2 0 ");
  // Every wait while the port was away was for the same attempt, a second
  // after the loss.
  ASSERT_FALSE(rig.events.deadlines.empty());
  for (const long ms : rig.DeadlinesMs()) EXPECT_EQ(ms, 0);
  EXPECT_EQ(rig.serial.opened.size(), 2u);
  // Saving was turned off while waiting: the fix after the return is shown,
  // with saving off, and not logged.
  EXPECT_EQ(rig.files.content, RecordOf(kFix1));
  EXPECT_EQ(rig.Row(10).substr(51, 27), "SALVATAGGIO DATI NON ATTIVO");
}

struct EndCase {
  const char* legend;
  bool signal;  // SIGTERM, else Escape
  int status;
};

class EndWhileAway : public testing::TestWithParam<EndCase> {};

TEST_P(EndWhileAway, EndsAtOnceWithThePortClosed) {
  const EndCase& c = GetParam();
  Rig rig;
  rig.events.Bytes(kFix1).Lose().Then([&] { rig.serial.refuseOpens = 100; });
  if (c.signal)
    rig.events.Signal(SIGTERM);
  else
    rig.events.Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), c.status) << c.legend;
  EXPECT_EQ(rig.serial.opened.size(), 1u) << c.legend << ": no attempt was due yet";
  EXPECT_FALSE(rig.serial.IsOpen()) << c.legend;
  EXPECT_FALSE(rig.serial.Armed()) << c.legend;
  EXPECT_EQ(rig.Row(20), Padded(kLost)) << c.legend;
  EXPECT_EQ(rig.console.beeps, c.signal ? 1 : 2) << c.legend;
}

INSTANTIATE_TEST_SUITE_P(Endings, EndWhileAway,
                         testing::Values(EndCase{"Escape", false, 0},
                                         EndCase{"a termination signal", true, 128 + SIGTERM}));

TEST(Reconnect, EveryLossIsCountedAndTheLongNameOfAPortIsCutFromItsStart) {
  Rig rig(true, "/dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS-if00");
  std::string row20WhileLost;
  rig.events.Bytes(kFix1).Lose().Then([&] { row20WhileLost = rig.Row(20); });
  rig.events.Bytes(kFix2).Lose().Bytes(kFix3).Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(row20WhileLost,
            "Port ...ox.com_u-blox_7_-_GPS-if00: lost, waiting for it to come back; Esc quits");
  EXPECT_EQ(rig.Row(20),
            "Port .../usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS-if00: back after 2 losses");
  EXPECT_EQ(rig.files.content, RecordOf(kFix1) + RecordOf(kFix2) + RecordOf(kFix3));
}

TEST(Reconnect, WithoutTheOptionALostPortEndsTheProgram) {
  Rig rig(false);
  rig.events.Bytes(kFix1).Lose().Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 1);
  EXPECT_TRUE(rig.outcome.portLost);
  EXPECT_EQ(rig.serial.opened.size(), 1u);
  EXPECT_TRUE(rig.events.deadlines.empty());
  EXPECT_EQ(rig.Row(20), std::string(80, ' '));
}

}  // namespace
