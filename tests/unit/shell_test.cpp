// The application shell on the in-memory platform: start-up screen, keys,
// shutdown, and where received data is handled.
#include "app/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_error.h"
#include "platform/open_request.h"
#include "support/memory_platform.h"
#include "support/test_support.h"

namespace {

using testing_support::Sentence;

struct Rig {
  platform::MemoryConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::ScriptedSerialPort serial;
  platform::MemoryFileStore files;
  platform::ScriptedEvents events{keyboard, serial};
  app::Shell shell{{console, keyboard, serial, files, events}};

  explicit Rig(std::string answer = "2") { console.AddAnswer(std::move(answer)); }
  app::Outcome outcome;
  int Run() {
    outcome = shell.Run();
    return app::ExitStatus(outcome);
  }
  std::string Row(int row) const { return console.Model().Row(row); }
  std::string At(int row, int column, std::size_t n) const {
    return Row(row).substr(static_cast<std::size_t>(column - 1), n);
  }
};

const std::string kF3 = platform::ExtendedKey(61);

TEST(Shell, StartUpScreenAndPortOpening) {
  Rig rig;
  rig.events.Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.At(1, 29, 26), "Global Positioning System ");
  EXPECT_EQ(rig.At(1, 1, 28), std::string(28, ' '));
  EXPECT_EQ(rig.At(2, 2, 25), "NMEA 0183 V 2.0 by MELDOR");
  EXPECT_EQ(rig.At(23, 20, 36), "ESC per uscire-F1 salvataggio ON/OFF");
  EXPECT_EQ(rig.console.promptsShown, "Quale porta com usi ");
  EXPECT_EQ(rig.Row(15), std::string(80, ' '));  // prompt and answer erased
  EXPECT_EQ(rig.At(22, 42, 34), "Wait for receive GPS data on com2:");
  EXPECT_EQ(rig.serial.opened, std::vector<platform::OpenRequest>{
                                   platform::ParseOpenText("com2:4800,n,8,1,rs,cd0,ds0,cs0")});
  EXPECT_EQ(rig.shell.portNumber, 2);
  EXPECT_EQ(rig.shell.PortName, "com2:");
  EXPECT_EQ(rig.shell.SaveFlag, 1);
  EXPECT_EQ(rig.console.beeps, 2);  // at start-up and at shutdown
  EXPECT_FALSE(rig.serial.IsOpen());
  EXPECT_FALSE(rig.serial.Armed());
  for (int row : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 24, 25})
    EXPECT_EQ(rig.Row(row), std::string(80, ' ')) << "row " << row;
}

TEST(Shell, KeysToggleSavingAndShowTheTestLine) {
  struct Case {
    const char* legend;
    std::vector<std::string> keys;
    int saveFlag;
    std::string testLine;  // row 9 from column 1, 27 characters
  } cases[] = {
      {"F2 alone", {std::string(platform::kKeyF2)}, 1, "PROVA PRESSIONE TASTO F2 1 "},
      {"F1 then F2",
       {std::string(platform::kKeyF1), std::string(platform::kKeyF2)},
       0,
       "PROVA PRESSIONE TASTO F2 0 "},
      {"F1 twice",
       {std::string(platform::kKeyF1), std::string(platform::kKeyF1)},
       1,
       std::string(27, ' ')},
      {"other keys change nothing",
       {kF3, platform::ExtendedKey(68), "a", "\r", std::string(1, '\0'), platform::ExtendedKey(72)},
       1,
       std::string(27, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    for (const auto& k : c.keys) rig.events.Key(k);
    rig.events.Key(platform::kKeyEscape);
    EXPECT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.shell.SaveFlag, c.saveFlag);
    EXPECT_EQ(rig.At(9, 1, 27), c.testLine);
    EXPECT_EQ(rig.At(9, 28, 53), std::string(53, ' '));
  }
}

TEST(Shell, F1TakesEffectWithTheNextValidFix) {
  Rig rig;
  const std::string fix = Sentence("GPRMC,010203,A,1,N,2,E,3,4,050607,8,W");
  rig.events.Bytes(fix).Key(platform::kKeyF1).Bytes(Sentence("GPRMC,010204,V,,,,,,,050607,,"));
  rig.events.Bytes(fix).Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.At(10, 52, 27), "SALVATAGGIO DATI NON ATTIVO");
  EXPECT_EQ(rig.files.content, "GPRMC;010203;A;1;N;2;E;3;4;050607;8;");
}

// F1 changes the flag alone: the indicator's cells keep what they show,
// through a fix with status V and other sentences, until the next valid fix.
TEST(Shell, F1LeavesTheIndicatorAsItIsUntilTheNextValidFix) {
  Rig rig;
  const std::string fix = Sentence("GPRMC,010203,A,1,N,2,E,3,4,050607,8,W");
  const std::string others = Sentence("GPRMC,010204,V,,,,,,,050607,,") + Sentence("GPGGA,1");
  std::vector<std::string> seen;
  const auto indicator = [&] { seen.push_back(rig.At(10, 52, 27)); };
  const auto f1 = platform::kKeyF1;
  rig.events.Key(f1).Then(indicator).Key(f1).Bytes(fix).Then(indicator);
  rig.events.Key(f1).Then(indicator).Bytes(others).Then(indicator).Bytes(fix).Then(indicator);
  rig.events.Key(f1).Then(indicator).Bytes(others).Then(indicator).Bytes(fix).Then(indicator);
  rig.events.Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  const std::string on = "SALVATAGGIO DATI ATTIVO    ", off = "SALVATAGGIO DATI NON ATTIVO";
  const std::vector<std::string> expected = {
      std::string(27, ' '),  // F1 before any fix: nothing to show it on
      on,                    // F1 again, then a fix
      on,
      on,
      off,  // F1: unchanged, unchanged after V, changed by the fix
      off,
      off,
      on,  // and back
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(rig.files.opens, 2);
}

// A log that cannot be written is named on row 19 before the port prompt and
// stays there. The first fix then ends the program as before, unless F1 has
// turned saving off.
TEST(Shell, ALogThatCannotBeWrittenIsNamedBeforeThePrompt) {
  const std::string warning =
      "Cannot write /home/gps/FILEOUT.TXT: Permission denied; F1 turns saving off";
  struct Case {
    const char* legend;
    bool unwritable;
    bool f1;
    int status;
    std::string row19;       // at the prompt
    std::string row19AtEnd;  // F1 makes it say that saving is off
    int opens;
  } cases[] = {
      {"a log that can be written: no warning", false, false, 0, "", "", 1},
      {"warned, saving left on: the fix ends the program", true, false, 1, warning, warning, 0},
      {"warned, F1: no record, no failure", true, true, 0, warning,
       "Cannot write /home/gps/FILEOUT.TXT: Permission denied; saving is off", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    if (c.unwritable) rig.files.appendProblem = {"/home/gps/FILEOUT.TXT", "Permission denied"};
    std::string atPrompt;
    rig.console.atPrompt = [&] { atPrompt = rig.Row(19); };
    if (c.f1) rig.events.Key(platform::kKeyF1);
    rig.events.Bytes(Sentence("GPRMC,010203,A,1,N,2,E,3,4,050607,8,W")).Key(platform::kKeyEscape);
    EXPECT_EQ(rig.Run(), c.status) << rig.outcome.message;
    EXPECT_EQ(atPrompt, c.row19 + std::string(80 - c.row19.size(), ' '));
    EXPECT_EQ(rig.Row(19), c.row19AtEnd + std::string(80 - c.row19AtEnd.size(), ' '));
    EXPECT_EQ(rig.Row(18), std::string(80, ' '));
    EXPECT_EQ(rig.Row(20), std::string(80, ' '));
    EXPECT_EQ(rig.files.checks, 1);
    EXPECT_EQ(rig.files.checkedName, "FILEOUT.TXT");
    EXPECT_EQ(rig.files.opens, c.opens);
    if (c.status == 1) {
      EXPECT_EQ(rig.outcome.message,
                "cannot open log file /home/gps/FILEOUT.TXT: Permission denied");
    }
  }
}

// F1 and F2 at the port prompt act as in the main loop; the answer is what
// was typed around them. With a log that cannot be written, row 19 says
// what F1 did, and the first fix ends the program only while saving is on.
TEST(Shell, F1AndF2AtThePromptActAsInTheMainLoop) {
  const std::string on =
      "Cannot write /home/gps/FILEOUT.TXT: Permission denied; F1 turns saving off";
  const std::string off =
      "Cannot write /home/gps/FILEOUT.TXT: Permission denied; saving is off      ";
  const std::string f1(platform::kKeyF1), f2(platform::kKeyF2);
  struct Case {
    const char* legend;
    bool unwritable;
    std::vector<std::string> keys;  // typed at the prompt; "2" and Enter follow
    int saveFlag;
    std::string testLine;  // row 9, 27 columns
    std::string row19;
    int status;
    std::string log;
    std::string indicator;  // row 10 from column 52 after the fix
  } cases[] = {
      {"F1: saving off, nothing written",
       false,
       {f1},
       0,
       std::string(27, ' '),
       "",
       0,
       "",
       "SALVATAGGIO DATI NON ATTIVO"},
      {"F1 twice: saving on",
       false,
       {f1, f1},
       1,
       std::string(27, ' '),
       "",
       0,
       "GPRMC;010203;A;1;N;2;E;3;4;050607;8;",
       "SALVATAGGIO DATI ATTIVO    "},
      {"F2 shows the test line",
       false,
       {f2},
       1,
       "PROVA PRESSIONE TASTO F2 1 ",
       "",
       0,
       "GPRMC;010203;A;1;N;2;E;3;4;050607;8;",
       "SALVATAGGIO DATI ATTIVO    "},
      {"F1 then F2",
       false,
       {f1, f2},
       0,
       "PROVA PRESSIONE TASTO F2 0 ",
       "",
       0,
       "",
       "SALVATAGGIO DATI NON ATTIVO"},
      {"unwritable, F1: the notice says saving is off, the fix passes",
       true,
       {f1},
       0,
       std::string(27, ' '),
       off,
       0,
       "",
       "SALVATAGGIO DATI NON ATTIVO"},
      {"unwritable, F1 twice: the notice as before, the fix fails",
       true,
       {f1, f1},
       1,
       std::string(27, ' '),
       on,
       1,
       "",
       "SALVATAGGIO DATI ATTIVO    "},
      {"unwritable, F1 three times",
       true,
       {f1, f1, f1},
       0,
       std::string(27, ' '),
       off,
       0,
       "",
       "SALVATAGGIO DATI NON ATTIVO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    platform::MemoryConsole console;
    platform::ScriptedKeyboard keyboard;
    platform::ScriptedSerialPort serial;
    platform::MemoryFileStore files;
    platform::ScriptedEvents events{keyboard, serial};
    app::Shell shell{{console, keyboard, serial, files, events}};
    if (c.unwritable) files.appendProblem = {"/home/gps/FILEOUT.TXT", "Permission denied"};
    std::vector<std::string> keys = c.keys;
    keys.insert(keys.begin() + 1, "2");  // typed between the function keys
    keys.push_back("\r");
    console.AddKeys(keys);
    std::string row19AtOpen, row15AtOpen;
    events
        .Then([&] {
          row19AtOpen = console.Model().Row(19);
          row15AtOpen = console.Model().Row(15);
        })
        .Bytes(Sentence("GPRMC,010203,A,1,N,2,E,3,4,050607,8,W"))
        .Key(platform::kKeyEscape);
    const app::Outcome outcome = shell.Run();
    EXPECT_EQ(app::ExitStatus(outcome), c.status) << outcome.message;
    EXPECT_EQ(shell.PortText, "2");
    EXPECT_EQ(shell.SaveFlag, c.saveFlag);
    EXPECT_EQ(console.Model().Row(9).substr(0, 27), c.testLine);
    EXPECT_EQ(row19AtOpen, c.row19 + std::string(80 - c.row19.size(), ' '));
    EXPECT_EQ(files.content, c.log);
    EXPECT_EQ(console.Model().Row(10).substr(51, 27), c.indicator);
    EXPECT_EQ(row15AtOpen, std::string(80, ' ')) << "the prompt's row as without keys";
  }
}

// F1 in the main loop keeps the notice of a log that cannot be written true.
TEST(Shell, F1InTheMainLoopKeepsTheLogNoticeTrue) {
  Rig rig;
  rig.files.appendProblem = {"/home/gps/FILEOUT.TXT", "Permission denied"};
  std::vector<std::string> seen;
  const auto row19 = [&] { seen.push_back(rig.Row(19)); };
  rig.events.Then(row19).Key(platform::kKeyF1).Then(row19).Key(platform::kKeyF1).Then(row19);
  rig.events.Key(platform::kKeyF1).Bytes(Sentence("GPRMC,010203,A,1,N,2,E,3,4,050607,8,W"));
  rig.events.Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0) << rig.outcome.message;
  const std::string on =
      "Cannot write /home/gps/FILEOUT.TXT: Permission denied; F1 turns saving off";
  const std::string off = "Cannot write /home/gps/FILEOUT.TXT: Permission denied; saving is off";
  const auto padded = [](std::string text) { return text + std::string(80 - text.size(), ' '); };
  EXPECT_EQ(seen, (std::vector<std::string>{padded(on), padded(off), padded(on)}));
  EXPECT_EQ(rig.Row(19), padded(off));
  EXPECT_EQ(rig.files.opens, 0);
}

// A disk that the records would fill within a day: row 19 says how long the
// room lasts, at start-up (at a fix a second) and after the records that
// change the figure (at the rate they come in), and is blanked once the
// room lasts a day again. Asked after every record, never while saving is off.
TEST(Shell, RoomForLessThanADayOfRecordsIsNamedOnRow19) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Step {
    std::optional<platform::RoomLeft> room;  // what the store says from here on
    std::string row19;                       // after the next fix (the first: at the prompt)
  };
  const auto padded = [](std::string text, std::size_t width = 80) {
    return text + std::string(width - text.size(), ' ');
  };
  const Step steps[] = {
      {platform::RoomLeft{hours(5) + minutes(59), false},
       padded("Disk nearly full: room for FILEOUT.TXT for about 5 hours at a fix a second")},
      {platform::RoomLeft{hours(3), true},
       padded("Disk nearly full: room for FILEOUT.TXT for about 3 hours at this rate")},
      {platform::RoomLeft{minutes(90), true},
       padded("Disk nearly full: room for FILEOUT.TXT for about an hour at this rate")},
      {platform::RoomLeft{minutes(12), true},
       padded("Disk nearly full: room for FILEOUT.TXT for about 12 minutes at this rate")},
      {platform::RoomLeft{seconds(100), true},
       padded("Disk nearly full: room for FILEOUT.TXT for about a minute at this rate")},
      {platform::RoomLeft{seconds(59), true},
       padded("Disk nearly full: room for FILEOUT.TXT for less than a minute at this rate")},
      {platform::RoomLeft{hours(30), true}, std::string(80, ' ')},
      {std::nullopt, std::string(80, ' ')},
  };
  Rig rig;
  std::vector<std::string> seen;
  rig.files.roomLeft = steps[0].room;
  rig.console.atPrompt = [&] { seen.push_back(rig.Row(19)); };
  const std::string fix = Sentence("GPRMC,010203,A,1,N,2,E,3,4,050607,8,W");
  for (std::size_t i = 1; i < std::size(steps); ++i) {
    rig.events.Then([&, i] { rig.files.roomLeft = steps[i].room; }).Bytes(fix);
    rig.events.Then([&] { seen.push_back(rig.Row(19)); });
  }
  // With saving off the room is not asked about.
  rig.events.Then([&] { rig.files.roomAsks = 0; }).Key(platform::kKeyF1).Bytes(fix);
  rig.events.Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0) << rig.outcome.message;
  std::vector<std::string> expected;
  for (const Step& step : steps) expected.push_back(step.row19);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(rig.files.roomAsks, 0);
  EXPECT_EQ(rig.shell.Log().records, std::size(steps) - 1);
}

// More than a day of room at start-up, or a log that cannot be written:
// no word of the room.
TEST(Shell, NoRoomNoticeWithADayOfRoomOrAnUnwritableLog) {
  for (const bool unwritable : {false, true}) {
    SCOPED_TRACE(unwritable ? "unwritable" : "a day of room");
    Rig rig;
    rig.files.roomLeft = platform::RoomLeft{std::chrono::hours(unwritable ? 1 : 24), false};
    if (unwritable) rig.files.appendProblem = {"/home/gps/FILEOUT.TXT", "Permission denied"};
    rig.events.Key(platform::kKeyEscape);
    EXPECT_EQ(rig.Run(), 0);
    EXPECT_EQ(rig.Row(19).rfind("Disk", 0), std::string::npos) << rig.Row(19);
  }
}

TEST(Shell, ALongLogPathGivesUpItsLeadingFoldersToFitTheRow) {
  const std::string kWhole27 = "/abcdefghijklmn/FILEOUT.TXT";  // just fits
  struct Case {
    const char* legend;
    std::string path;
    std::string reason;
    std::string shown;
  } cases[] = {
      {"fits exactly", kWhole27, "Permission denied", kWhole27},
      {"one more character: the folder goes", "/abcdefghijklmno/FILEOUT.TXT", "Permission denied",
       ".../FILEOUT.TXT"},
      {"as many folders as fit", "/home/someone/with/a/long/path/to/the/gps/logs/FILEOUT.TXT",
       "Permission denied", ".../gps/logs/FILEOUT.TXT"},
      {"a long reason leaves room for the name only", "/home/gps/FILEOUT.TXT",
       "Too many levels of symbolic links", "FILEOUT.TXT"},
#ifdef _WIN32
      {"a Windows path gives up its folders at its backslashes",
       "C:\\Users\\someone\\Documents\\gps\\logs\\FILEOUT.TXT", "Access is denied",
       "...\\gps\\logs\\FILEOUT.TXT"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    rig.files.appendProblem = {c.path, c.reason};
    rig.events.Key(platform::kKeyEscape);
    EXPECT_EQ(rig.Run(), 0);
    const std::string text = "Cannot write " + c.shown + ": " + c.reason + "; F1 turns saving off";
    ASSERT_LE(text.size(), 80u);
    EXPECT_EQ(rig.Row(19), text + std::string(80 - text.size(), ' '));
  }
}

TEST(Shell, ReceptionRunsOnlyOnceArmedAndDrainsThePort) {
  Rig rig;
  // Bytes already waiting when the port opens are handled before the waiting
  // line is written, which then covers the start of the progress line.
  rig.serial.Receive("$GPGGA*00\r\n");
  rig.events.Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.At(22, 42, 36), "Wait for receive GPS data on com2:ss");
  EXPECT_EQ(rig.serial.charsRead, 11u);
  EXPECT_EQ(rig.shell.Reception().transferErrors, 1u);
}

// Programs that hold the port too (gpsd, a forgotten cat) are named once on
// row 20, which nothing else writes; a long list is cut at the screen's edge.
TEST(Shell, OtherProgramsOnThePortAreNamedOnRow20) {
  struct Case {
    const char* legend;
    std::vector<std::string> users;
    std::string row20;
  };
  std::vector<std::string> many;
  for (int pid = 1001; pid <= 1008; ++pid)
    many.push_back("minicom (PID " + std::to_string(pid) + ")");
  const std::string manyShown =
      "porta usata anche da: minicom (PID 1001), minicom (PID 1002), minicom (PID 10...";
  ASSERT_EQ(manyShown.size(), 80u);
  const Case cases[] = {
      {"none", {}, std::string(80, ' ')},
      {"two",
       {"gpsd (PID 812)", "cat (PID 990)"},
       "porta usata anche da: gpsd (PID 812), cat (PID 990)"},
      {"more than a row holds", many, manyShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    rig.serial.otherUsers = c.users;
    rig.events.Bytes(Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"))
        .Key(platform::kKeyEscape);
    EXPECT_EQ(rig.Run(), 0);
    std::string expected = c.row20;
    expected.resize(80, ' ');
    EXPECT_EQ(rig.Row(20), expected);
    EXPECT_EQ(rig.At(10, 1, 30), "Data=23/03/94,Ora UTC=12:35:19")
        << "the fix is shown all the same";
    for (int row : {18, 19}) EXPECT_EQ(rig.Row(row), std::string(80, ' ')) << "row " << row;
  }
}

TEST(Shell, ALongAnswerLeavesItsTailOnRow15) {
  const std::string answer = "/dev/serial/by-id/usb-u-blox_GPS_receiver-if00";
  Rig rig(answer);
  rig.events.Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  // The answer (46) does not fit behind the prompt (columns 30 to 49): the
  // row shows its last 30 characters in columns 50 to 79, column 80 being the
  // cursor's. 25 blanks erase columns 30 to 54 only.
  EXPECT_EQ(rig.At(15, 30, 25), std::string(25, ' '));
  EXPECT_EQ(rig.At(15, 55, 26), answer.substr(answer.size() - 25) + " ");
}

TEST(Shell, AnswersThatNameNoPortFailToOpen) {
  for (const char* answer : {"", "0", "x", "1a", "12 3"}) {
    SCOPED_TRACE(answer);
    Rig rig(answer);
    EXPECT_EQ(rig.Run(), 1);
    EXPECT_EQ(rig.outcome.ending, app::Ending::kDeviceFailure);
    EXPECT_NE(rig.outcome.message.find("cannot open serial port"), std::string::npos)
        << rig.outcome.message;
    EXPECT_EQ(rig.shell.OpenSpec, "com" + std::string(answer) + ":4800,n,8,1,rs,cd0,ds0,cs0");
  }
}

TEST(Shell, ATerminationSignalClosesThePortAndReportsIt) {
  Rig rig;
  rig.events.Bytes(Sentence("GPRMC,1,A,x")).Signal(SIGTERM).Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 128 + SIGTERM);
  EXPECT_FALSE(rig.serial.IsOpen());
  EXPECT_EQ(rig.files.content, "GPRMC;1;A;");
}

// A termination signal that comes while fixes wait in the port: they are
// handled and logged before the program ends, and only they, however fast
// more arrive; a line that hangs up meanwhile ends the reading, not the
// signal's ending.
TEST(Shell, AStopSignalHandlesWhatThePortHeldThenEnds) {
  struct Case {
    const char* legend;
    int signo;
    int queued;           // fixes waiting when the signal comes
    bool moreKeepComing;  // another fix arrives with every record written
    int hangUpAfter;      // fixes read before the line hangs up; -1: never
    std::size_t logged;   // records in the log at the end
  } cases[] = {
      {"SIGTERM, nothing waiting", SIGTERM, 0, false, -1, 0},
      {"SIGTERM, three fixes waiting", SIGTERM, 3, false, -1, 3},
      {"SIGINT, a block's worth and more", SIGINT, 120, false, -1, 120},
      {"a receiver that never pauses: only what waited", SIGINT, 5, true, -1, 5},
      {"the line hangs up after two", SIGTERM, 5, false, 2, 2},
  };
  const auto fix = [](int i) {
    return Sentence("GPRMC,0102" + std::to_string(10 + i % 50) + ",A,1,N,2,E,3,4,050607,8,W");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    std::string waiting;
    for (int i = 0; i < c.queued; ++i) waiting += fix(i);
    if (c.hangUpAfter >= 0)
      rig.serial.hangUpAt = static_cast<std::size_t>(c.hangUpAfter) * fix(0).size();
    if (c.moreKeepComing) rig.files.BeforeSync([&] { rig.serial.Receive(fix(99)); });
    rig.events.Then([&] { rig.serial.Receive(waiting); }).Signal(c.signo);
    EXPECT_EQ(rig.Run(), 128 + c.signo) << rig.outcome.message;
    EXPECT_EQ(rig.outcome.ending, app::Ending::kStopSignal);
    EXPECT_EQ(rig.shell.Log().records, c.logged);
    std::string expected;
    for (std::size_t i = 0; i < c.logged; ++i)
      expected += "GPRMC;0102" + std::to_string(10 + i % 50) + ";A;1;N;2;E;3;4;050607;8;";
    EXPECT_EQ(rig.files.content, expected);
    EXPECT_FALSE(rig.serial.IsOpen());
  }
}

// A device failure keeps what the screen showed of the last fix: date and
// time, status and position, cut where other texts begin on those rows.
TEST(Shell, ADeviceFailureKeepsTheLastFixShown) {
  {
    Rig rig;
    // The script ends without Escape: the next wait fails like a device.
    rig.events.Bytes(Sentence("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E") +
                     "$GPRMC,1*00\r\n");
    EXPECT_EQ(rig.Run(), 1);
    EXPECT_FALSE(rig.outcome.portLost);
    const std::vector<std::string> expected = {"Data=19/11/94,Ora UTC=22:54:46", "Stato del GPS=OK",
                                               "Latitudine=4916.45-N", "Longitudine=12311.12-W"};
    EXPECT_EQ(rig.outcome.lastFix, expected);
  }
  {
    Rig rig;
    rig.events.Bytes(Sentence("GPGGA,1"));
    EXPECT_EQ(rig.Run(), 1);
    EXPECT_TRUE(rig.outcome.lastFix.empty()) << "no GPRMC came, so no fix was shown";
  }
}

TEST(Shell, IdleWaitsAndPresentsOncePerPass) {
  Rig rig;
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += Sentence("GPGGA," + std::to_string(i));
  rig.events.Bytes(burst).Key(platform::kKeyEscape);
  EXPECT_EQ(rig.Run(), 0);
  // One wait for the burst, one for Escape: no spinning, no present per byte.
  EXPECT_EQ(rig.events.waits, 2);
  EXPECT_GE(rig.console.presents, 2);
  EXPECT_LE(rig.console.presents, 3);
  EXPECT_EQ(rig.shell.Reception().verified, 50u);
}

}  // namespace
