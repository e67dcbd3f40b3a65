// The command line the program takes and what it reports after a device
// failure, the same on every platform.
#include "app/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Messages, TheCommandLineTakesNoOptionButHelpAndVersion) {
  struct Case {
    std::vector<const char*> args;
    app::Command command;
  };
  const Case cases[] = {
      {{}, app::Command::kRun},
      {{"-h"}, app::Command::kHelp},
      {{"--help"}, app::Command::kHelp},
      {{"--version"}, app::Command::kVersion},
      {{"2"}, app::Command::kUsageError},
      {{"-v"}, app::Command::kUsageError},
      {{"--help", "--version"}, app::Command::kUsageError},
      {{"--versio"}, app::Command::kUsageError},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"nmeawatch"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(app::ReadCommandLine(static_cast<int>(argv.size()), argv.data()), c.command)
        << (c.args.empty() ? "(none)" : c.args.front()) << " and " << c.args.size() << " in all";
  }
}

TEST(Messages, TheUsageNamesWhereTheRestIsTold) {
  const std::string usage = app::UsageText("README-windows.txt");
  EXPECT_EQ(usage.rfind("usage: nmeawatch\n", 0), 0u);
  EXPECT_NE(usage.find("See README-windows.txt.\n"), std::string::npos) << usage;
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(app::VersionText().rfind("nmeawatch ", 0), 0u);
}

TEST(Messages, AFailureReportsTheMessageThePrintableLastFixAndWhatToDo) {
  app::Outcome outcome;
  outcome.ending = app::Ending::kDeviceFailure;
  outcome.message = "serial port /dev/ttyUSB0 hung up";
  outcome.portLost = true;
  outcome.lastFix = {"Data=23/03/94,Ora UTC=12:35:19", std::string("Latitudine=48\x85\x01-N")};
  const std::vector<std::string> expected = {
      "nmeawatch: serial port /dev/ttyUSB0 hung up",
      "nmeawatch: the last fix on the screen:",
      "  Data=23/03/94,Ora UTC=12:35:19",
      "  Latitudine=48?"
      "?-N",
      "nmeawatch: plug the receiver back in (or check its cable) and start nmeawatch again",
  };
  EXPECT_EQ(app::FailureReport(outcome), expected);

  outcome.portLost = false;
  outcome.lastFix.clear();
  EXPECT_EQ(app::FailureReport(outcome),
            std::vector<std::string>{"nmeawatch: serial port /dev/ttyUSB0 hung up"});
}

TEST(Messages, ALostConnectionPointsAtTheServerNotTheCable) {
  app::Outcome outcome;
  outcome.ending = app::Ending::kDeviceFailure;
  outcome.message = "the connection to 127.0.0.1 port 10110 was closed by the other side";
  outcome.portLost = true;
  outcome.connectionLost = true;
  const std::vector<std::string> expected = {
      "nmeawatch: the connection to 127.0.0.1 port 10110 was closed by the other side",
      "nmeawatch: check that the receiver's server (gpsd, the multiplexer) still runs and the "
      "network, and start nmeawatch again",
  };
  EXPECT_EQ(app::FailureReport(outcome), expected);
}

TEST(Messages, OtherEndingsReportNothing) {
  for (const app::Ending ending : {app::Ending::kEscape, app::Ending::kEscapeAtPrompt,
                                   app::Ending::kStopSignal, app::Ending::kSignalAtPrompt}) {
    app::Outcome outcome;
    outcome.ending = ending;
    outcome.message = "not shown";
    EXPECT_TRUE(app::FailureReport(outcome).empty()) << static_cast<int>(ending);
  }
}

}  // namespace
