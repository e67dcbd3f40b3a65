// nmeawatch.exe under Wine on a terminal: the start-up screen, the answer 7
// opening COM7 (a pseudo-terminal behind Wine's com7 link), a fix on rows 10
// to 17, F1, F2, Escape and the exit status, Ctrl-C, a missing port, and
// FILEOUT.TXT byte for byte what the Linux program writes for the same
// bytes and keys.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Millis;
using e2e::MonitorModel;
using e2e::TerminalSession;
using testing_support::Sentence;

// Wine starts slowly: a generous bound, left as soon as the answer is there.
constexpr Millis kWineTimeout{30000};
constexpr int kCom = 7;

std::optional<fs::path> WindowsBuild() {
  const char* dir = std::getenv("NMEAWATCH_WINDOWS_BUILD");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  if (!fs::exists(fs::path(dir) / "nmeawatch.exe") || !fs::exists(fs::path(dir) / "wine-run"))
    return std::nullopt;
  return fs::path(dir);
}

#define REQUIRE_WINDOWS_BUILD()                                                         \
  do {                                                                                  \
    if (!WindowsBuild())                                                                \
      GTEST_SKIP() << "no Windows build (set NMEAWATCH_WINDOWS_BUILD to a folder with " \
                      "nmeawatch.exe and wine-run; scripts/windows --test does)";       \
  } while (0)

// Light blue and light red as a terminal draws them.
bool LightBlue(const e2e::Rgb& c) {
  return c.b >= 200 && c.r >= 40 && c.r <= 170 && c.g <= 190;
}
bool LightRed(const e2e::Rgb& c) {
  return c.r >= 200 && c.g >= 40 && c.g <= 170 && c.b <= 190;
}

// nmeawatch.exe on its own terminal and folder, with COM7 a pseudo-terminal.
class WineMonitor {
 public:
  WineMonitor() {
    const fs::path build = *WindowsBuild();
    const fs::path link = build / "wine" / "dosdevices" / ("com" + std::to_string(kCom));
    fs::remove(link);
    fs::create_symlink(serial_.SlavePath(), link);
    TerminalSession::Options o;
    o.argv = {(build / "wine-run").string(), (build / "nmeawatch.exe").string()};
    o.workDir = dir_.path();
    terminal_ = std::make_unique<TerminalSession>(o);
  }
  TerminalSession& Terminal() { return *terminal_; }
  e2e::SerialPty& Serial() { return serial_; }
  fs::path Log() const { return dir_.path() / "FILEOUT.TXT"; }
  // Waits for the prompt, and for Wine's console host to have taken the
  // terminal (raw, no echo), which it does once it is drawn: a key typed
  // before that would be echoed by the terminal itself.
  bool WaitForPrompt() {
    if (!terminal_->WaitForText(15, 30, e2e::kPortPrompt, kWineTimeout)) return false;
    // The change of modes writes nothing: looked at between short reads.
    const auto deadline = std::chrono::steady_clock::now() + kWineTimeout;
    while ((terminal_->TerminalModes().c_lflag & (ECHO | ICANON)) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      terminal_->Settle(Millis(10), Millis(20));
    }
    return true;
  }
  void Answer(std::string_view text) {
    terminal_->SendKeys(text);
    terminal_->SendKeys(e2e::kEnter);
  }
  // Sends bytes, then a marker, and waits until the activity line shows it.
  bool Replay(std::string_view bytes, char marker) {
    if (!terminal_->WriteSerial(serial_, bytes, kWineTimeout)) return false;
    if (!terminal_->WriteSerial(serial_, std::string_view(&marker, 1), kWineTimeout)) return false;
    const char32_t glyph = e2e::Cp437(static_cast<unsigned char>(marker));
    return terminal_->WaitUntil([&] { return terminal_->CodePointAt(21, 59) == glyph; },
                                kWineTimeout);
  }

 private:
  testing_support::TempDir dir_;
  e2e::SerialPty serial_;
  std::unique_ptr<TerminalSession> terminal_;
};

// What the program wrote to the terminal as plain text: the terminal's
// control sequences and line ends taken out, so that a message the console
// wrapped at its right edge reads as one.
std::string PlainOutput(const TerminalSession& t) {
  const std::string& raw = t.Transcript();
  std::string plain;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
      continue;
    }
    if (raw[i] == '\r' || raw[i] == '\n') continue;
    plain.push_back(raw[i]);
  }
  return plain;
}

// Whether the program ends, within the time Wine is given, by exiting with
// `code`; the screen when it does not.
testing::AssertionResult ExitsWith(TerminalSession& t, int code) {
  const std::optional<e2e::ExitStatus> status = t.WaitForExit(kWineTimeout);
  if (!status) return testing::AssertionFailure() << "still running:\n" << t.ScreenDump();
  if (!status->exited)
    return testing::AssertionFailure() << "killed by signal " << status->code << ":\n"
                                       << t.ScreenDump();
  if (status->code != code)
    return testing::AssertionFailure()
           << "exit status " << status->code << ", not " << code << ":\n"
           << t.ScreenDump();
  return testing::AssertionSuccess();
}

// What the receiver sends: fixes, another sentence type, a transfer error.
std::string FirstBurst() {
  return Sentence("GPRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E") +
         Sentence("GPGGA,225446,4916.45,N,12311.12,W,1,08,0.9,545.4,M,46.9,M,,") +
         "$GPRMC,1,A*00\r\n" +
         Sentence("GPRMC,225447,A,4916.46,N,12311.13,W,000.6,054.8,191194,,,A");
}
std::string SecondBurst() {
  return Sentence("GPRMC,225448,A,4916.47,N,12311.14,W,000.7,054.9,191194,020.3,E");
}

TEST(WindowsEndToEnd, StartUpAFixTheKeysAndEscapeAndTheLogOfTheLinuxProgram) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m;
  TerminalSession& t = m.Terminal();
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(1, 29, "Global Positioning System ", kWineTimeout)) << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(2, 2, "NMEA 0183 V 2.0 by MELDOR", kWineTimeout)) << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(23, 20, "ESC per uscire-F1 salvataggio ON/OFF", kWineTimeout))
      << t.ScreenDump();
  // The logo: a light-blue globe, light-red orbit, in block elements.
  EXPECT_TRUE(LightBlue(t.Foreground(7, 41))) << t.ScreenDump();
  EXPECT_EQ(t.CodePointAt(7, 41), U'\u2588');
  EXPECT_TRUE(LightRed(t.Foreground(3, 41))) << t.ScreenDump();

  m.Answer(std::to_string(kCom));
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com7:", kWineTimeout))
      << t.ScreenDump();
  MonitorModel model(std::to_string(kCom));
  t.Settle(Millis(200), kWineTimeout);
  EXPECT_EQ(e2e::CompareRows(t, model, 1, 25), "") << t.ScreenDump();

  ASSERT_TRUE(m.Replay(FirstBurst(), '#')) << t.ScreenDump();
  model.Receive(FirstBurst() + "#");
  t.Settle(Millis(200), kWineTimeout);
  EXPECT_EQ(e2e::CompareRows(t, model, 1, 25), "") << t.ScreenDump();
  EXPECT_EQ(t.Text(12, 1, 20), "Latitudine=4916.46-N");

  // F1 turns saving off, F2 shows it; the next fix says so and is not logged.
  t.SendKeys(e2e::kF1);
  t.SendKeys(e2e::kF2);
  model.PressF1();
  model.PressF2();
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 0 ", kWineTimeout)) << t.ScreenDump();
  ASSERT_TRUE(m.Replay(SecondBurst(), '%')) << t.ScreenDump();
  model.Receive(SecondBurst() + "%");
  ASSERT_TRUE(t.WaitForText(10, 52, "SALVATAGGIO DATI NON ATTIVO", kWineTimeout)) << t.ScreenDump();
  t.Settle(Millis(200), kWineTimeout);
  EXPECT_EQ(e2e::CompareRows(t, model, 1, 25), "") << t.ScreenDump();

  t.SendEscape();
  EXPECT_TRUE(ExitsWith(t, 0));

  const std::string windowsLog = testing_support::ReadFile(m.Log());
  EXPECT_EQ(windowsLog, model.Log());

  // The Linux program, given the same bytes and keys, writes the same log.
  e2e::Monitor onLinux;
  onLinux.StartOnSerial();
  auto& lt = onLinux.Terminal();
  ASSERT_TRUE(onLinux.Replay(FirstBurst(), '#', kWineTimeout)) << lt.ScreenDump();
  lt.SendKeys(e2e::kF1);
  lt.SendKeys(e2e::kF2);
  ASSERT_TRUE(lt.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 0 ", kWineTimeout));
  ASSERT_TRUE(onLinux.Replay(SecondBurst(), '%', kWineTimeout)) << lt.ScreenDump();
  EXPECT_EQ(e2e::EndWithEscape(lt, kWineTimeout), "");
  EXPECT_EQ(windowsLog, onLinux.LogFile().value_or("(no log)"));
  EXPECT_NE(windowsLog.find("GPRMC;225447;A;"), std::string::npos) << windowsLog;
}

// F1 and F2 at the port prompt act as in the main loop: the test line shows
// the state, and with saving off the first fix writes no log.
TEST(WindowsEndToEnd, F1AndF2WorkAtThePrompt) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m;
  TerminalSession& t = m.Terminal();
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  t.SendKeys(e2e::kF2);
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 1 ", kWineTimeout)) << t.ScreenDump();
  t.SendKeys(e2e::kF1);
  t.SendKeys(e2e::kF2);
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 0 ", kWineTimeout)) << t.ScreenDump();
  m.Answer(std::to_string(kCom));
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com7:", kWineTimeout))
      << t.ScreenDump();
  ASSERT_TRUE(m.Replay(FirstBurst(), '#')) << t.ScreenDump();
  ASSERT_TRUE(t.WaitForText(10, 52, "SALVATAGGIO DATI NON ATTIVO", kWineTimeout)) << t.ScreenDump();
  t.SendEscape();
  EXPECT_TRUE(ExitsWith(t, 0));
  EXPECT_FALSE(std::filesystem::exists(m.Log())) << "saving was off";
}

TEST(WindowsEndToEnd, CtrlCEndsTheProgramWith130) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m;
  TerminalSession& t = m.Terminal();
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  m.Answer(std::to_string(kCom));
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com7:", kWineTimeout))
      << t.ScreenDump();
  t.SendKeys("\x03");
  EXPECT_TRUE(ExitsWith(t, 128 + 2));
}

// At the prompt nothing is opened yet: Escape ends with 0, Ctrl-C with 130.
TEST(WindowsEndToEnd, EscapeOrCtrlCAtThePromptEndTheProgram) {
  REQUIRE_WINDOWS_BUILD();
  for (const auto& [key, code] : {std::pair<std::string, int>{"\x1b", 0}, {"\x03", 130}}) {
    WineMonitor m;
    TerminalSession& t = m.Terminal();
    ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
    t.SendKeys("12");
    t.SendKeys(key);
    EXPECT_TRUE(ExitsWith(t, code));
    EXPECT_FALSE(fs::exists(m.Log()));
  }
}

TEST(WindowsEndToEnd, AMissingPortIsNamedWithTheListOfPortsAndEndsWith1) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m;
  TerminalSession& t = m.Terminal();
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  m.Answer("9");
  EXPECT_TRUE(ExitsWith(t, 1));
  const std::string out = PlainOutput(t);
  EXPECT_NE(out.find("nmeawatch: cannot open serial port COM9: "), std::string::npos) << out;
  // The list of the ports present follows. (Wine's registry and DOS device
  // names hold the ports it found itself, such as COM1 for /dev/ttyS0, not
  // the com7 link this test made: the list is not checked for COM7.)
  const std::size_t message = out.find("cannot open serial port COM9: ");
  const bool listed = message != std::string::npos &&
                      (out.find("COM ports present: COM", message) != std::string::npos ||
                       out.find("no COM port is present", message) != std::string::npos);
  EXPECT_TRUE(listed) << out;
}

TEST(WindowsEndToEnd, AReceiverThatGoesAwayEndsTheProgramNamingThePort) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m;
  TerminalSession& t = m.Terminal();
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  m.Answer(std::to_string(kCom));
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com7:", kWineTimeout))
      << t.ScreenDump();
  ASSERT_TRUE(m.Replay(FirstBurst(), '#')) << t.ScreenDump();
  m.Serial().Close();
  EXPECT_TRUE(ExitsWith(t, 1));
  const std::string out = PlainOutput(t);
  EXPECT_NE(out.find("nmeawatch: serial port COM7 went away"), std::string::npos) << out;
  EXPECT_NE(out.find("plug the receiver back in"), std::string::npos) << out;
  EXPECT_NE(out.find("Latitudine=4916.46-N"), std::string::npos) << "the last fix:\n" << out;
}

// Runs a command line through the shell, its output detached; its status.
int RunCommand(const std::string& command) {
  const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Without a console, and with arguments, the program refuses to start.
TEST(WindowsEndToEnd, NoConsoleOrAnArgumentIsRefused) {
  REQUIRE_WINDOWS_BUILD();
  const fs::path build = *WindowsBuild();
  testing_support::TempDir dir;
  const fs::path err = dir.path() / "stderr";
  const std::string program = Quoted(build / "wine-run") + " " + Quoted(build / "nmeawatch.exe");
  auto run = [&](const std::string& arguments) {
    const int status = std::system(("cd " + Quoted(dir.path()) + " && " + program + arguments +
                                    " </dev/null >/dev/null 2>" + Quoted(err))
                                       .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(""), 1);
  // A message into a file is Windows text: its line ends in CR LF.
  EXPECT_EQ(testing_support::ReadFile(err),
            "nmeawatch: standard input and output must be a console\r\n");
  EXPECT_EQ(run(" COM3"), 2);
  EXPECT_EQ(testing_support::ReadFile(err).rfind("usage: nmeawatch", 0), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "FILEOUT.TXT"));
}

// fileout2gpx.exe writes the bytes the Linux program writes (no line feed
// made CR LF; the CSV's CR LF row ends are its own on both), both into a
// file it creates and on standard output.
TEST(WindowsEndToEnd, Fileout2gpxWritesTheSameBytesAsTheLinuxProgram) {
  REQUIRE_WINDOWS_BUILD();
  const fs::path build = *WindowsBuild();
  testing_support::TempDir dir;
  const fs::path log = dir.path() / "FILEOUT.TXT";
  testing_support::WriteFile(log,
                             "GPRMC;225446;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;E;"
                             "GPRMC;225447;A;4916.46;N;12311.13;W;000.6;054.8;191194;NULL;NULL;"
                             "GPRMC;garbage;");
  const fs::path linuxProgram = testing_support::BinaryDir() / "fileout2gpx";
  for (const std::string format : {"--gpx", "--csv", "--geojson"}) {
    const fs::path onLinux = dir.path() / ("linux" + format);
    const fs::path toFile = dir.path() / ("file" + format);
    const fs::path toStdout = dir.path() / ("stdout" + format);
    RunCommand(Quoted(linuxProgram) + " " + format + " -o " + Quoted(onLinux) + " " + Quoted(log));
    RunCommand(Quoted(build / "wine-run") + " " + Quoted(build / "fileout2gpx.exe") + " " + format +
               " -o " + Quoted(toFile) + " " + Quoted(log));
    std::system((Quoted(build / "wine-run") + " " + Quoted(build / "fileout2gpx.exe") + " " +
                 format + " " + Quoted(log) + " </dev/null >" + Quoted(toStdout) + " 2>/dev/null")
                    .c_str());
    const std::string expected = testing_support::ReadFile(onLinux);
    EXPECT_NE(expected.find("22:54:47"), std::string::npos) << format << ":\n" << expected;
    EXPECT_EQ(testing_support::ReadFile(toFile), expected) << format << ", -o FILE";
    EXPECT_EQ(testing_support::ReadFile(toStdout), expected) << format << ", standard output";
  }
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kTwoFixes =
    "GPRMC;225446;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;E;"
    "GPRMC;225447;A;4916.46;N;12311.13;W;000.6;054.8;191194;NULL;NULL;";

// -o over a file that exists goes through a temporary file moved into place:
// the same bytes as the Linux program's, nothing of the longer old contents
// left, and no temporary file beside it; NUL is written directly.
TEST(WindowsEndToEnd, Fileout2gpxReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  REQUIRE_WINDOWS_BUILD();
  const fs::path build = *WindowsBuild();
  testing_support::TempDir dir;
  const fs::path log = dir.path() / "FILEOUT.TXT";
  testing_support::WriteFile(log, kTwoFixes);
  const std::string windowsProgram = "cd " + Quoted(dir.path()) + " && " +
                                     Quoted(build / "wine-run") + " " +
                                     Quoted(build / "fileout2gpx.exe");
  for (const std::string format : {"--gpx", "--csv"}) {
    SCOPED_TRACE(format);
    const fs::path onLinux = dir.path() / ("linux" + format);
    const fs::path replaced = dir.path() / ("old" + format);
    testing_support::WriteFile(replaced, std::string(100000, 'x'));
    ASSERT_EQ(RunCommand(Quoted(testing_support::BinaryDir() / "fileout2gpx") + " " + format +
                         " -o " + Quoted(onLinux) + " " + Quoted(log)),
              0);
    EXPECT_EQ(RunCommand(windowsProgram + " " + format + " -o old" + format + " FILEOUT.TXT"), 0);
    EXPECT_EQ(testing_support::ReadFile(replaced), testing_support::ReadFile(onLinux));
  }
  EXPECT_EQ(RunCommand(windowsProgram + " -o NUL FILEOUT.TXT"), 0);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"FILEOUT.TXT", "linux--csv", "linux--gpx",
                                                         "old--csv", "old--gpx"}));
}

// Ctrl-C while the track goes to a temporary file (the log typed at the
// console) ends the program with 130 and leaves the file of -o as it was,
// with no temporary file beside it.
TEST(WindowsEndToEnd, Fileout2gpxStoppedByCtrlCLeavesTheFileOfDashOAsItWas) {
  REQUIRE_WINDOWS_BUILD();
  const fs::path build = *WindowsBuild();
  testing_support::TempDir dir;
  const fs::path out = dir.path() / "track.gpx";
  testing_support::WriteFile(out, "the old track");
  TerminalSession::Options o;
  o.argv = {(build / "wine-run").string(), (build / "fileout2gpx.exe").string(), "-o", "track.gpx",
            "-"};
  o.workDir = dir.path();
  TerminalSession t(o);
  // Reading the console once the temporary file is there. (Wine does not
  // make the terminal a console for it: the C runtime's isatty() says no, and
  // the hint on how to end the input is not shown.)
  // It writes nothing meanwhile: looked at between short reads.
  const auto deadline = std::chrono::steady_clock::now() + kWineTimeout;
  while (Names(dir.path()).size() != 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no temporary file";
    t.Settle(Millis(10), Millis(20));
  }
  t.SendKeys(kTwoFixes);
  t.SendKeys("\r");
  // Ctrl-C as the program alone gets it: typed at the terminal, the
  // interrupt reaches every Wine process of the terminal's foreground group,
  // Wine's console host among them, and Wine then now and then kills the
  // program (SIGKILL) after it has ended by itself.
  ASSERT_EQ(kill(t.Pid(), SIGINT), 0);
  EXPECT_TRUE(ExitsWith(t, 128 + 2));
  EXPECT_EQ(testing_support::ReadFile(out), "the old track");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"track.gpx"});
}

}  // namespace
