// The command line the program takes and what it reports after a device
// failure, the same on every platform.
#include "app/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Puts the program's name in front as argv[0], as main receives it, so the cases list only what
// the user types. No null pointer follows the last argument: the count passed along is the only
// bound. The vector ends with this call, while the argument texts are string literals and live on.
app::CommandLine Read(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"nmeawatch"};
  argv.insert(argv.end(), args.begin(), args.end());
  return app::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Starts from default options and sets these three fields, so a field not named here keeps its
// default in the comparisons. An empty talker stands for "any".
app::Options With(std::string talker, long speed, bool reconnect) {
  app::Options o;
  o.talker = std::move(talker);
  o.speed = speed;
  o.reconnect = reconnect;
  return o;
}

TEST(Messages, TheCommandLineTakesHelpVersionAndTheReceiverOptions) {
  // Two rows pin these defaults down: naming GP, or ending on speed 4800, must give options equal
  // to an untouched object.
  const app::Options defaults;
  struct Case {
    const char* legend;
    std::vector<const char*> args;
    app::Command command;
    app::Options options;
  };
  // A value may follow as the next argument or after "=". Options read before --help are kept, so
  // that row expects 9600 and not the default. For a repeated option the last one wins: 9600 and
  // then 4800 leaves 4800, which is the default again. The talker is stored in capitals, "gl" as
  // "GL".
  const Case cases[] = {
      {"no argument", {}, app::Command::kRun, defaults},
      {"short help", {"-h"}, app::Command::kHelp, defaults},
      {"help", {"--help"}, app::Command::kHelp, defaults},
      {"version", {"--version"}, app::Command::kVersion, defaults},
      {"help after an option",
       {"--speed", "9600", "--help"},
       app::Command::kHelp,
       With("GP", 9600, false)},
      {"a talker", {"--talker", "GN"}, app::Command::kRun, With("GN", 4800, false)},
      {"a talker after =, in lower case",
       {"--talker=gl"},
       app::Command::kRun,
       With("GL", 4800, false)},
      {"any talker", {"--talker", "any"}, app::Command::kRun, With("", 4800, false)},
      {"the default talker named", {"--talker=GP"}, app::Command::kRun, defaults},
      {"the slowest speed", {"--speed", "1200"}, app::Command::kRun, With("GP", 1200, false)},
      {"a speed after =", {"--speed=115200"}, app::Command::kRun, With("GP", 115200, false)},
      {"the fastest speed", {"--speed", "921600"}, app::Command::kRun, With("GP", 921600, false)},
      {"the last of a repeated option",
       {"--speed", "9600", "--speed=4800"},
       app::Command::kRun,
       defaults},
      {"the speed hunted for",
       {"--speed=auto"},
       app::Command::kRun,
       With("GP", app::kHuntSpeed, false)},
      {"reconnect", {"--reconnect"}, app::Command::kRun, With("GP", 4800, true)},
      {"all of them",
       {"--talker", "any", "--reconnect", "--speed", "38400"},
       app::Command::kRun,
       With("", 38400, true)},
      {"-- and nothing after", {"--reconnect", "--"}, app::Command::kRun, With("GP", 4800, true)},
  };
  for (const Case& c : cases) {
    const app::CommandLine line = Read(c.args);
    // The problem text is printed with a mismatch, so a command line refused by mistake shows the
    // reason it was refused.
    EXPECT_EQ(line.command, c.command) << c.legend << ": " << line.problem;
    EXPECT_EQ(line.options, c.options) << c.legend;
    EXPECT_EQ(line.problem, "") << c.legend;
  }
  // A value taken by an option is not read as an option itself.
  EXPECT_EQ(Read({"--talker", "--speed"}).problem,
            "--talker \"--speed\" names no talker: give its two letters (GP, GN, GL, GA, GB, BD, "
            "...) or any");
}

TEST(Messages, AWrongCommandLineIsNamedInTheProblem) {
  // Written out here instead of being built from app::kStandardSpeeds, because the message is
  // compared whole: a change in the rates, their order or the line's wording must be made here
  // too.
  const std::string rates =
      "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
      "460800, 921600 or auto";
  // Begins with a space because it follows the quoted value, as in --talker "G" names no talker.
  const std::string talkers =
      " names no talker: give its two letters (GP, GN, GL, GA, GB, BD, "
      "...) or any";
  const std::string takesOptionsOnly =
      ": nmeawatch takes options only, and asks for the port when it starts";
  // No command or options are expected per row: each row must end in kUsageError, and the options
  // left behind are not compared.
  struct Case {
    const char* legend;
    std::vector<const char*> args;
    std::string problem;
  };
  // An unknown name is quoted without its value: --spe=9600 is reported as "--spe". The beginning
  // of a known option gets the full name as a hint, where --baud is only unknown. After "--" even
  // --help is a plain argument. Escape is shown as \x1b and a typed backslash as \x5c, so a shown
  // code can't be mistaken for typed text. The 70 digits are cut to 40 and "...".
  const Case cases[] = {
      {"a port as an argument", {"2"}, "unexpected argument \"2\"" + takesOptionsOnly},
      {"a word", {"foo"}, "unexpected argument \"foo\"" + takesOptionsOnly},
      {"an argument after --",
       {"--", "--help"},
       "unexpected argument \"--help\"" + takesOptionsOnly},
      {"a lone -", {"-"}, "unexpected argument \"-\"" + takesOptionsOnly},
      {"an argument after an option",
       {"--reconnect", "USB0"},
       "unexpected argument \"USB0\"" + takesOptionsOnly},
      {"an unknown short option", {"-v"}, "unknown option \"-v\" (see nmeawatch --help)"},
      {"an unknown long option",
       {"--baud=9600"},
       "unknown option \"--baud\" (see nmeawatch --help)"},
      {"a shortened name",
       {"--versio"},
       "unknown option \"--versio\": options are written whole (--version)"},
      {"a shortened name with a value",
       {"--spe=9600"},
       "unknown option \"--spe\": options are written whole (--speed)"},
      {"help and version", {"--help", "--version"}, "--help and --version go alone"},
      {"a value for a flag", {"--reconnect=yes"}, "--reconnect takes no value"},
      {"no value at the end", {"--speed"}, "--speed needs a value"},
      {"an unknown speed",
       {"--speed", "9601"},
       "--speed \"9601\" is not a speed this program sets: it takes " + rates},
      {"an empty speed",
       {"--speed="},
       "--speed \"\" is not a speed this program sets: it takes " + rates},
      {"a speed with a unit",
       {"--speed", "9600baud"},
       "--speed \"9600baud\" is not a speed this program sets: it takes " + rates},
      {"auto in capitals",
       {"--speed", "AUTO"},
       "--speed \"AUTO\" is not a speed this program sets: it takes " + rates},
      {"a negative speed",
       {"--speed=-4800"},
       "--speed \"-4800\" is not a speed this program sets: it takes " + rates},
      {"one letter", {"--talker", "G"}, "--talker \"G\"" + talkers},
      {"a whole type", {"--talker=GPRMC"}, "--talker \"GPRMC\"" + talkers},
      {"digits", {"--talker=12"}, "--talker \"12\"" + talkers},
      {"control characters shown as codes",
       {"\x1b[2J\\"},
       "unexpected argument \"\\x1b[2J\\x5c\"" + takesOptionsOnly},
      {"a long argument cut",
       {"0123456789012345678901234567890123456789012345678901234567890123456789"},
       "unexpected argument \"0123456789012345678901234567890123456789...\"" + takesOptionsOnly},
  };
  for (const Case& c : cases) {
    const app::CommandLine line = Read(c.args);
    EXPECT_EQ(line.command, app::Command::kUsageError) << c.legend;
    EXPECT_EQ(line.problem, c.problem) << c.legend;
  }
}

TEST(Messages, TheUsageNamesWhereTheRestIsTold) {
  const std::string usage = app::UsageText("README-windows.txt");
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this line.
  EXPECT_EQ(usage.rfind("usage: nmeawatch [--talker any|XX] [--speed N|auto] [--reconnect]\n", 0),
            0u);
  for (const char* option :
       {"--talker XX", "--speed N", "--speed auto", "--reconnect", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // Every rate --speed takes is listed.
  for (const long speed : app::kStandardSpeeds)
    EXPECT_NE(usage.find(std::to_string(speed)), std::string::npos) << speed;
  EXPECT_NE(usage.find("See README-windows.txt.\n"), std::string::npos) << usage;
  EXPECT_EQ(usage.back(), '\n');
  // Only the name and the space after it are compared, so a new version number leaves this test
  // alone.
  EXPECT_EQ(app::VersionText().rfind("nmeawatch ", 0), 0u);
}

TEST(Messages, AFailureReportsTheMessageThePrintableLastFixAndWhatToDo) {
  app::Outcome outcome;
  outcome.ending = app::Ending::kDeviceFailure;
  outcome.message = "serial port /dev/ttyUSB0 hung up";
  outcome.portLost = true;
  // The two bytes 0x85 and 0x01 are unprintable in the report, and each becomes one question mark.
  outcome.lastFix = {"Data=23/03/94,Ora UTC=12:35:19", std::string("Latitudine=48\x85\x01-N")};
  // The order matters: the message, the heading, the fix indented by two spaces without the
  // program's name, then the advice. The fourth text is split between its question marks because
  // two of them before a hyphen form a trigraph, which compilers before C++17 may turn into "~".
  const std::vector<std::string> expected = {
      "nmeawatch: serial port /dev/ttyUSB0 hung up",
      "nmeawatch: the last fix on the screen:",
      "  Data=23/03/94,Ora UTC=12:35:19",
      "  Latitudine=48?"
      "?-N",
      "nmeawatch: plug the receiver back in (or check its cable) and start nmeawatch again",
  };
  EXPECT_EQ(app::FailureReport(outcome), expected);

  // The same outcome is used again with its ending and message unchanged. Without a lost port
  // there is no advice, and without fix lines no heading either, which leaves the message alone.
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
  // Set together with portLost: the advice about the server then replaces the one about the cable
  // instead of being added to it. With no last fix, the report has just two lines.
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
    // A message is set on purpose: the report must stay empty because of the ending, not for want
    // of something to say.
    outcome.message = "not shown";
    EXPECT_TRUE(app::FailureReport(outcome).empty()) << static_cast<int>(ending);
  }
}

}  // namespace
