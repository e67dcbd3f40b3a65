// The options for today's receivers on the in-memory platform: RMC of other
// talkers, and the line speed in the open text and on the progress line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/options.h"
#include "app/shell.h"
#include "platform/open_request.h"
#include "support/memory_platform.h"
#include "support/test_support.h"

namespace {

using testing_support::Sentence;

std::string Padded(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

std::string Notice(const std::string& type, const std::string& shownTalker,
                   const std::string& talker) {
  return type + " arrives but no " + shownTalker + "RMC: start nmeawatch with --talker " + talker +
         " (or --talker any)";
}

const std::string kGp = "GPRMC,010203,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E";
const std::string kGn = "GNRMC,020304,A,4400.00,N,01100.00,E,001.0,090.0,010125,,,A";
const std::string kGl = "GLRMC,030405,A,4500.00,N,01200.00,E,002.0,180.0,020225,,";
const std::string kGnVoid = "GNRMC,040506,V,,,,,,,030325,,,N";

TEST(Talker, WhichRmcIsShownAndLoggedAndWhenTheNoticeComes) {
  struct Case {
    const char* legend;
    std::string talker;  // as Options::talker: empty for any
    std::vector<std::string> bodies;
    std::string log;
    std::string row18;
    std::string recordRow;  // row 11 from column 52
  };
  const Case cases[] = {
      {"default, GNRMC only: nothing shown, the notice names GN",
       "GP",
       {kGn, kGn},
       "",
       Notice("GNRMC", "GP", "GN"),
       ""},
      {"default, a void GNRMC is RMC all the same",
       "GP",
       {kGnVoid},
       "",
       Notice("GNRMC", "GP", "GN"),
       ""},
      {"default, the notice is said once, for the first talker",
       "GP",
       {kGn, kGl},
       "",
       Notice("GNRMC", "GP", "GN"),
       ""},
      {"default, GPRMC first: no notice",
       "GP",
       {kGp, kGn},
       "GPRMC;010203;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;",
       "",
       "Record ricevuto=GPRMC"},
      {"default, the notice stays when GPRMC comes later",
       "GP",
       {kGn, kGp},
       "GPRMC;010203;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;",
       Notice("GNRMC", "GP", "GN"),
       "Record ricevuto=GPRMC"},
      {"GN: GNRMC shown, the record keeps its type",
       "GN",
       {kGn},
       "GNRMC;020304;A;4400.00;N;01100.00;E;001.0;090.0;010125;NULL;NULL;",
       "",
       "Record ricevuto=GNRMC"},
      {"GN: GPRMC alone is not shown, the notice names GP",
       "GN",
       {kGp},
       "",
       Notice("GPRMC", "GN", "GP"),
       ""},
      {"any: every talker's RMC, in order",
       "",
       {kGp, kGn, kGl},
       "GPRMC;010203;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;"
       "GNRMC;020304;A;4400.00;N;01100.00;E;001.0;090.0;010125;NULL;NULL;"
       "GLRMC;030405;A;4500.00;N;01200.00;E;002.0;180.0;020225;NULL;",
       "",
       "Record ricevuto=GLRMC"},
      {"any: other types and lower-case talkers are no RMC",
       "",
       {"GNGGA,1,2", "gnRMC,1,A,2"},
       "",
       "",
       ""},
      {"default: a lower-case talker gives no notice", "GP", {"gnRMC,1,A,2"}, "", "", ""},
      {"any: a maker's own sentence (Garmin's PGRMC) is no RMC",
       "",
       {"PGRMC,,,,,,,,,,,,2,,"},
       "",
       "",
       ""},
      {"default: nor does it give the notice", "GP", {"PGRMC,,,,,,,,,,,,2,,"}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    platform::MemoryConsole console;
    platform::ScriptedSerialPort port;
    platform::MemoryFileStore files;
    const std::int16_t saveFlag = 1;
    app::Core core(console, port, files, saveFlag);
    core.SetTalker(c.talker);
    port.OpenPort("com1:4800,n,8,1,rs,cd0,ds0,cs0");
    for (const std::string& body : c.bodies) {
      port.Receive(Sentence(body));
      core.ReceiveHandler();
    }
    EXPECT_EQ(files.content, c.log);
    EXPECT_EQ(console.Model().Row(18), Padded(c.row18));
    std::string record = console.Model().Row(11).substr(51);
    record.erase(record.find_last_not_of(' ') + 1);
    EXPECT_EQ(record, c.recordRow);
  }
}

// The same rows as GPRMC: a GNRMC fix under --talker GN leaves the screen a
// GPRMC fix with the same fields leaves under the default, but for its type.
TEST(Talker, AnotherTalkersFixFillsTheSameRows) {
  const auto screenAfter = [](const std::string& talker, const std::string& body) {
    platform::MemoryConsole console;
    platform::ScriptedSerialPort port;
    platform::MemoryFileStore files;
    const std::int16_t saveFlag = 1;
    app::Core core(console, port, files, saveFlag);
    core.SetTalker(talker);
    port.OpenPort("com1:4800,n,8,1,rs,cd0,ds0,cs0");
    port.Receive(Sentence(body));
    core.ReceiveHandler();
    std::vector<std::string> rows;
    for (int row = 1; row <= 25; ++row) rows.push_back(console.Model().Row(row));
    return rows;
  };
  std::vector<std::string> gn = screenAfter("GN", "GNRMC" + kGp.substr(5));
  const std::vector<std::string> gp = screenAfter("GP", kGp);
  ASSERT_EQ(gn[10].substr(51, 21), "Record ricevuto=GNRMC");
  gn[10].replace(67, 2, "GP");
  EXPECT_EQ(gn, gp);
  EXPECT_EQ(gp[11], Padded("Latitudine=4916.45-N"));
}

struct ShellRig {
  platform::MemoryConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::ScriptedSerialPort serial;
  platform::MemoryFileStore files;
  platform::ScriptedEvents events{keyboard, serial};
  app::Options options;
  app::Shell shell;

  explicit ShellRig(app::Options o)
      : options(std::move(o)), shell({console, keyboard, serial, files, events}, options) {
    console.AddAnswer("2");
  }
  std::string At(int row, int column, std::size_t n) const {
    return console.Model().Row(row).substr(static_cast<std::size_t>(column - 1), n);
  }
};

TEST(Speed, TheOpenTextAndTheProgressLineCarryTheSpeed) {
  struct Case {
    const char* legend;
    long speed;
    std::string openText;
    std::string progress;
  };
  const Case cases[] = {
      {"the default, as always", app::kDefaultSpeed, "com2:4800,n,8,1,rs,cd0,ds0,cs0",
       "Receive data at 4800 8N1 in progress"},
      {"the slowest", 1200, "com2:1200,n,8,1,rs,cd0,ds0,cs0",
       "Receive data at 1200 8N1 in progress"},
      {"a u-blox module's", 9600, "com2:9600,n,8,1,rs,cd0,ds0,cs0",
       "Receive data at 9600 8N1 in progress"},
      {"the fastest", 921600, "com2:921600,n,8,1,rs,cd0,ds0,cs0",
       "Receive data at 921600 8N1 in progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    app::Options options;
    options.speed = c.speed;
    ShellRig rig(options);
    std::string waiting, progress;
    rig.events.Then([&] { waiting = rig.At(22, 42, 39); });
    rig.events.Bytes(Sentence(kGp)).Then([&] { progress = rig.At(22, 42, 39); });
    rig.events.Key(platform::kKeyEscape);
    rig.shell.Run();
    EXPECT_EQ(rig.serial.opened,
              std::vector<platform::OpenRequest>{platform::ParseOpenText(c.openText)});
    EXPECT_EQ(rig.shell.OpenSpec, c.openText);
    EXPECT_EQ(waiting, "Wait for receive GPS data on com2:     ");
    EXPECT_EQ(progress, c.progress + std::string(39 - c.progress.size(), ' '));
    EXPECT_EQ(rig.files.content, "GPRMC;010203;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;");
  }
}

TEST(Talker, TheShellHandsTheOptionToTheDisplay) {
  app::Options options;
  options.talker = "GN";
  ShellRig rig(options);
  rig.events.Bytes(Sentence(kGp) + Sentence(kGn)).Key(platform::kKeyEscape);
  rig.shell.Run();
  EXPECT_EQ(rig.files.content, "GNRMC;020304;A;4400.00;N;01100.00;E;001.0;090.0;010125;NULL;NULL;");
  EXPECT_EQ(rig.console.Model().Row(18), Padded(Notice("GPRMC", "GN", "GP")));
}

// --speed auto on the in-memory line: a receiver that sends a burst a second
// at one speed, garbage at every other.
struct Hunt {
  std::string burst;
  ShellRig rig;
  std::vector<std::string> shown;  // row 22 from column 1, 40 characters, as each step saw it
  explicit Hunt(long receiverSpeed)
      : burst(Sentence(kGp) + Sentence("GPGGA,010203,4916.45,N,12311.12,W,1,08,0.9,545.4,M,,,,")),
        rig(AutoSpeed()) {
    rig.serial.receiverSpeed = receiverSpeed;
  }
  static app::Options AutoSpeed() {
    app::Options o;
    o.speed = app::kHuntSpeed;
    return o;
  }
  // `seconds` of bursts, one at the start of each second, noting row 22.
  void Seconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      rig.events.Bytes(burst).Then([this] { shown.push_back(rig.At(22, 1, 40)); });
      rig.events.Pass(std::chrono::milliseconds(1000));
    }
  }
};

std::string HuntRow(const std::string& text) {
  return text + std::string(40 - text.size(), ' ');
}

TEST(SpeedAuto, FindsTheReceiversSpeedAndShowsNothingBeforeIt) {
  Hunt hunt(115200);
  // 4800, 9600 and 38400 for 1.5 s each, then 115200 from 4.5 s: the burst
  // at 5 s is the first at 115200 and settles the hunt; the next ones are
  // shown and logged.
  hunt.Seconds(5);
  std::string waitingAtSettling;
  hunt.rig.events.Bytes(hunt.burst).Then([&] {
    waitingAtSettling = hunt.rig.At(22, 42, 39);
    hunt.shown.push_back(hunt.rig.At(22, 1, 40));
  });
  const std::size_t deadlinesBefore = 0;
  std::size_t deadlinesAtSettling = 0;
  hunt.rig.events.Then([&] { deadlinesAtSettling = hunt.rig.events.deadlines.size(); });
  hunt.rig.events.Pass(std::chrono::milliseconds(1000));
  hunt.Seconds(2);
  hunt.rig.events.Key(platform::kKeyEscape);
  hunt.rig.shell.Run();

  EXPECT_EQ(hunt.rig.serial.speedsSet, (std::vector<long>{9600, 38400, 115200}));
  EXPECT_EQ(hunt.rig.serial.opened, std::vector<platform::OpenRequest>{
                                        platform::ParseOpenText("com2:4800,n,8,1,rs,cd0,ds0,cs0")});
  EXPECT_EQ(hunt.rig.shell.OpenSpec, "com2:115200,n,8,1,rs,cd0,ds0,cs0");
  const std::vector<std::string> expected = {
      HuntRow("Looking for the speed: 4800 baud"),   // the bursts at 0 s
      HuntRow("Looking for the speed: 4800 baud"),   // and 1 s
      HuntRow("Looking for the speed: 9600 baud"),   // 2 s
      HuntRow("Looking for the speed: 38400 baud"),  // 3 s
      HuntRow("Looking for the speed: 38400 baud"),  // 4 s
      HuntRow("Speed found: 115200 baud"),           // 5 s: settled
      HuntRow("Speed found: 115200 baud"),           // 6 s
      HuntRow("Speed found: 115200 baud"),           // 7 s
  };
  EXPECT_EQ(hunt.shown, expected);
  // Until the hunt settled the waiting line stayed; the bytes after the
  // settling sentence were received at the speed found.
  EXPECT_EQ(waitingAtSettling, "Receive data at 115200 8N1 in progress ");
  // The bursts at 6 s and 7 s: two records; none of the hunt's.
  const std::string record = "GPRMC;010203;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;";
  EXPECT_EQ(hunt.rig.files.content, record + record);
  // The hunt's timed waits end with it.
  EXPECT_GT(deadlinesAtSettling, deadlinesBefore);
  EXPECT_EQ(hunt.rig.events.deadlines.size(), deadlinesAtSettling);
}

TEST(SpeedAuto, AFullRoundWithNothingSaysSoAndStartsAgain) {
  Hunt hunt(1200);  // a speed the hunt does not try
  hunt.Seconds(15);
  hunt.rig.events.Key(platform::kKeyEscape);
  hunt.rig.shell.Run();
  // Nine speeds of 1.5 s each, then 4800 again at 13.5 s and 9600 at 15 s.
  EXPECT_EQ(hunt.rig.serial.speedsSet, (std::vector<long>{9600, 38400, 115200, 19200, 57600, 230400,
                                                          460800, 921600, 4800, 9600}));
  ASSERT_EQ(hunt.shown.size(), 15u);
  EXPECT_EQ(hunt.shown[13], HuntRow("Looking for the speed: 921600 baud"));  // 13 s
  EXPECT_EQ(hunt.shown[14], HuntRow("None at any speed; round 2: 4800 baud"));
  // Nothing of the garbage reached reception: no activity, no fix, no log.
  EXPECT_EQ(hunt.rig.console.Model().Row(21), std::string(80, ' '));
  EXPECT_EQ(hunt.rig.At(22, 42, 34), "Wait for receive GPS data on com2:");
  EXPECT_EQ(hunt.rig.console.Model().Row(11), std::string(80, ' '));
  EXPECT_EQ(hunt.rig.files.opens, 0);
  // Every timed wait ended at the step's end, 1.5 s after the last.
  const auto& d = hunt.rig.events.deadlines;
  ASSERT_FALSE(d.empty());
  for (std::size_t i = 1; i < d.size(); ++i) {
    const auto gap = d[i] - d[i - 1];
    EXPECT_TRUE(gap == std::chrono::milliseconds(0) || gap == app::kHuntStepTime) << i;
  }
}

// A source with no line speed (on the network) has none to hunt for: it is
// read at once, with no timed wait and nothing on row 22's left.
TEST(SpeedAuto, ASourceWithNoLineSpeedIsReadAsItIs) {
  Hunt hunt(0);
  hunt.rig.serial.lineSpeed = false;
  hunt.Seconds(2);
  hunt.rig.events.Key(platform::kKeyEscape);
  hunt.rig.shell.Run();
  EXPECT_TRUE(hunt.rig.serial.speedsSet.empty());
  EXPECT_TRUE(hunt.rig.events.deadlines.empty());
  EXPECT_EQ(hunt.shown, (std::vector<std::string>{std::string(40, ' '), std::string(40, ' ')}));
  const std::string record = "GPRMC;010203;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;";
  EXPECT_EQ(hunt.rig.files.content, record + record);
}

// Without --speed auto nothing is timed: every wait is an untimed one.
TEST(SpeedAuto, AGivenSpeedIsNeverHuntedFor) {
  app::Options options;
  options.speed = 9600;
  ShellRig rig(options);
  rig.serial.receiverSpeed = 4800;
  rig.events.Bytes(Sentence(kGp)).Pass(std::chrono::milliseconds(5000)).Key(platform::kKeyEscape);
  rig.shell.Run();
  EXPECT_TRUE(rig.serial.speedsSet.empty());
  EXPECT_TRUE(rig.events.deadlines.empty());
  EXPECT_EQ(rig.At(22, 1, 40), std::string(40, ' '));
  EXPECT_EQ(rig.files.content, "");
}

}  // namespace
