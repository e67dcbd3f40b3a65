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
  // `arguments`: nmeawatch.exe's command line.
  explicit WineMonitor(const std::vector<std::string>& arguments = {})
      : link_(*WindowsBuild() / "wine" / "dosdevices" / ("com" + std::to_string(kCom))) {
    const fs::path build = *WindowsBuild();
    fs::remove(link_);
    fs::create_symlink(serial_->SlavePath(), link_);
    TerminalSession::Options o;
    o.argv = {(build / "wine-run").string(), (build / "nmeawatch.exe").string()};
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    o.workDir = dir_.path();
    terminal_ = std::make_unique<TerminalSession>(o);
  }
  TerminalSession& Terminal() { return *terminal_; }
  e2e::SerialPty& Serial() { return *serial_; }
  // The receiver unplugged: its line hangs up and COM7 is gone.
  void Unplug() {
    serial_->Close();
    fs::remove(link_);
  }
  // A receiver plugged in again: COM7 is another pseudo-terminal.
  void PlugIn() {
    auto next = std::make_unique<e2e::SerialPty>();
    serial_ = std::move(next);
    fs::create_symlink(serial_->SlavePath(), link_);
  }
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
    if (!terminal_->WriteSerial(*serial_, bytes, kWineTimeout)) return false;
    if (!terminal_->WriteSerial(*serial_, std::string_view(&marker, 1), kWineTimeout)) return false;
    const char32_t glyph = e2e::Cp437(static_cast<unsigned char>(marker));
    return terminal_->WaitUntil([&] { return terminal_->CodePointAt(21, 59) == glyph; },
                                kWineTimeout);
  }

 private:
  fs::path link_;
  testing_support::TempDir dir_;
  std::unique_ptr<e2e::SerialPty> serial_ = std::make_unique<e2e::SerialPty>();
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

// The receiver options on Windows: --speed sets the COM port's DCB, which
// Wine passes on to the pseudo-terminal behind COM7 (its termios speed, as
// the master sees it), and --talker GN shows and logs GNRMC.
TEST(WindowsEndToEnd, TheSpeedReachesTheLineAndAnotherTalkerIsShown) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m({"--speed", "115200", "--talker", "GN"});
  TerminalSession& t = m.Terminal();
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  m.Answer(std::to_string(kCom));
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com7:", kWineTimeout))
      << t.ScreenDump();
  termios line{};
  ASSERT_EQ(tcgetattr(m.Serial().MasterFd(), &line), 0);
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B115200));
  const std::string fix =
      Sentence("GPRMC,225445,A,4916.44,N,12311.11,W,000.4,054.6,191194,020.3,E") +
      Sentence("GNRMC,225446.00,A,4916.45,N,12311.12,W,000.5,054.7,191194,,,A");
  ASSERT_TRUE(m.Replay(fix, '#')) << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(22, 42, "Receive data at 115200 8N1 in progress", kWineTimeout))
      << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(11, 52, "Record ricevuto=GNRMC", kWineTimeout)) << t.ScreenDump();
  t.SendEscape();
  EXPECT_TRUE(ExitsWith(t, 0));
  EXPECT_EQ(testing_support::ReadFile(m.Log()),
            "GNRMC;225446.00;A;4916.45;N;12311.12;W;000.5;054.7;191194;NULL;NULL;");
}

// --speed auto on Windows: each step of the hunt sets the COM port's speed
// (SetCommState while the read is in flight), which the pseudo-terminal
// behind it shows; the sentences that come at a step settle the hunt there.
TEST(WindowsEndToEnd, TheHuntForTheSpeedSetsTheComPortStepByStep) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m({"--speed", "auto"});
  TerminalSession& t = m.Terminal();
  t.idleEndsWaits = false;  // the hunt's steps go by without input
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  m.Answer(std::to_string(kCom));
  ASSERT_TRUE(t.WaitForText(22, 1, "Looking for the speed: 4800 baud", kWineTimeout))
      << t.ScreenDump();
  termios line{};
  ASSERT_EQ(tcgetattr(m.Serial().MasterFd(), &line), 0);
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B4800));
  ASSERT_TRUE(t.WaitForText(22, 1, "Looking for the speed: 9600 baud", kWineTimeout))
      << t.ScreenDump();
  ASSERT_EQ(tcgetattr(m.Serial().MasterFd(), &line), 0);
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B9600));
  ASSERT_TRUE(m.Replay(FirstBurst(), '#')) << t.ScreenDump();
  ASSERT_TRUE(t.WaitForText(22, 1, "Speed found: ", kWineTimeout)) << t.ScreenDump();
  // Found where the sentences came: the speed named is the line's, 9600 or,
  // on a machine so loaded that the step went by first, a later one.
  ASSERT_EQ(tcgetattr(m.Serial().MasterFd(), &line), 0);
  const speed_t now = cfgetispeed(&line);
  const std::pair<speed_t, const char*> speeds[] = {
      {B9600, "9600"}, {B38400, "38400"}, {B115200, "115200"}, {B19200, "19200"}};
  std::string speed;
  for (const auto& [constant, baud] : speeds)
    if (now == constant) speed = baud;
  ASSERT_NE(speed, "") << "the line is at " << now;
  EXPECT_EQ(t.Text(22, 1, 18 + speed.size()), "Speed found: " + speed + " baud") << t.ScreenDump();
  EXPECT_TRUE(t.WaitForText(22, 42, "Receive data at " + speed + " 8N1 in progress", kWineTimeout))
      << t.ScreenDump();
  t.SendEscape();
  EXPECT_TRUE(ExitsWith(t, 0));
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

// With --reconnect, COM7 gone (its line hung up, its device name removed)
// and back as another pseudo-terminal: the program waits, opens it again
// and logs what comes after; the fix cut by the loss is not logged. What
// Wine cannot show: a USB adapter's own removal errors (the tests of
// PortGone list them), and device arrival as Windows announces it.
TEST(WindowsEndToEnd, WithReconnectAComPortThatVanishesIsOpenedAgainWhenItIsBack) {
  REQUIRE_WINDOWS_BUILD();
  WineMonitor m({"--reconnect"});
  TerminalSession& t = m.Terminal();
  ASSERT_TRUE(m.WaitForPrompt()) << t.ScreenDump();
  m.Answer(std::to_string(kCom));
  ASSERT_TRUE(t.WaitForText(22, 42, "Wait for receive GPS data on com7:", kWineTimeout))
      << t.ScreenDump();
  const std::string cut = SecondBurst().substr(0, 30);
  ASSERT_TRUE(m.Replay(FirstBurst() + cut, '#')) << t.ScreenDump();
  m.Unplug();
  const std::string lost = "Port com7: lost, waiting for it to come back; Esc quits";
  ASSERT_TRUE(t.WaitForText(20, 1, lost, kWineTimeout)) << t.ScreenDump();
  // F2 works while it waits.
  t.SendKeys(e2e::kF2);
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 1 ", kWineTimeout)) << t.ScreenDump();
  // An attempt falls due a second after the loss, while COM7 is still gone;
  // it fails and the next one, a second later, finds the new port.
  t.Settle(Millis(1500), Millis(1500));
  ASSERT_TRUE(t.WaitForText(20, 1, lost, kWineTimeout)) << t.ScreenDump();
  m.PlugIn();
  ASSERT_TRUE(t.WaitForText(20, 1, "Port com7: back after 1 loss", kWineTimeout)) << t.ScreenDump();
  // The rest of the cut fix, then a fix of its own.
  const std::string third =
      Sentence("GPRMC,225449,A,4916.48,N,12311.15,W,000.8,055.0,191194,020.3,E");
  ASSERT_TRUE(m.Replay(SecondBurst().substr(30) + third, '%')) << t.ScreenDump();
  ASSERT_TRUE(t.WaitForText(10, 1, "Data=19/11/94,Ora UTC=22:54:49", kWineTimeout))
      << t.ScreenDump();
  t.SendEscape();
  EXPECT_TRUE(ExitsWith(t, 0));
  const std::string log = testing_support::ReadFile(m.Log());
  EXPECT_EQ(log,
            "GPRMC;225446.00;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;"
            "GPRMC;225447;A;4916.46;N;12311.13;W;000.6;054.8;191194;NULL;NULL;"
            "GPRMC;225449;A;4916.48;N;12311.15;W;000.8;055.0;191194;020.3;");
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
  // A home of its own: Wine now and then makes .config and .local there,
  // which are no files of the program's.
  testing_support::TempDir home;
  TerminalSession::Options o;
  o.argv = {(build / "wine-run").string(), (build / "fileout2gpx.exe").string(), "-o", "track.gpx",
            "-"};
  o.workDir = dir.path();
  o.extraEnv = {"HOME=" + home.path().string()};
  TerminalSession t(o);
  // Reading the console once the temporary file is there. (Wine does not
  // make the terminal a console for it: the C runtime's isatty() says no, and
  // the hint on how to end the input is not shown.)
  // It writes nothing meanwhile: looked at between short reads.
  const auto deadline = std::chrono::steady_clock::now() + kWineTimeout;
  while (Names(dir.path()).size() != 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "no temporary file; the folder holds " << testing::PrintToString(Names(dir.path()))
        << "\n"
        << t.ScreenDump();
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
