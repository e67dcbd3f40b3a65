#include "app/shell.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device_error.h"
#include "platform/open_request.h"

namespace app {
namespace {

// Line settings (after the speed) and handshake options of the open text.
constexpr std::string_view kLineSettings = ",n,8,1";
constexpr std::string_view kHandshake = ",rs,cd0,ds0,cs0";

constexpr int kTitleColumn = 29;  // on row 1, where the screen switch left the cursor
constexpr std::string_view kTitle = "Global Positioning System ";
constexpr int kVersionRow = 2, kVersionColumn = 2;
constexpr std::string_view kVersion = "NMEA 0183 V 2.0 by MELDOR";
constexpr int kHelpRow = 23, kHelpColumn = 20;
constexpr std::string_view kHelp = "ESC per uscire-F1 salvataggio ON/OFF";
constexpr int kPromptRow = 15, kPromptColumn = 30;
constexpr std::string_view kPrompt = "Quale porta com usi ";
constexpr std::string_view kPromptBlank = "                         ";  // 25 blanks
constexpr int kWaitRow = 22, kWaitColumn = 42;
constexpr std::string_view kWaiting = "Wait for receive GPS data on ";
constexpr int kLogWarningRow = 19, kLogWarningColumn = 1;
constexpr std::string_view kLogWarningStart = "Cannot write ";
constexpr std::string_view kLogWarningEnd = "; F1 turns saving off";
// The notice's end once F1 has turned saving off; no longer than the other,
// so that the path shown stays the same.
constexpr std::string_view kLogWarningSavingOff = "; saving is off";
static_assert(kLogWarningSavingOff.size() <= kLogWarningEnd.size());
constexpr std::string_view kCutFolders = "...";
// Other programs that hold the port (they take its bytes): on a row the
// screen leaves free, once, after the waiting line.
constexpr int kUsersRow = 20, kUsersColumn = 1;
// What a network source is doing (connecting, connected, listening): on the
// same row, which a network source leaves free; each status is written over
// the last, blanks covering what is left of a longer one.
constexpr int kStatusRow = 20, kStatusColumn = 1;
// The progress line of a source that is no serial line: "Receive data over
// TCP in progress", "Receive data from gpsd in progress".
constexpr std::string_view kProgressStart = "Receive data ";
constexpr std::string_view kProgressEnd = " in progress";
// With --reconnect, a port that went away is named on the same row, the
// port's own, over the whole row, and so is its return.
constexpr int kPortNoticeRow = kUsersRow;
constexpr std::string_view kLostStart = "Port ";
constexpr std::string_view kLostEnd = " lost, waiting for it to come back; Esc quits";
constexpr std::string_view kBackEnd = " back after ";
// Where the hunt for the receiver's speed stands (--speed auto): on row 22
// left of the waiting line, which the screen leaves free; one width for
// every text, so that each covers the one before.
constexpr int kHuntRow = 22, kHuntColumn = 1;
constexpr std::size_t kHuntWidth = 40;
constexpr std::string_view kHuntLooking = "Looking for the speed: ";
constexpr std::string_view kHuntAgain = "None at any speed; round ";
constexpr std::string_view kHuntFound = "Speed found: ";
constexpr int kTestRow = 9, kTestColumn = 1;
// The most runs of the handler between a termination signal and the end.
constexpr int kMostRunsAtTheEnd = 64;
constexpr std::string_view kTestLine = "PROVA PRESSIONE TASTO F2";

// The logo: a light-blue globe with four light-red satellites on an orbit.
struct Circle {
  int x, y, radius, colour;
  bool filled;
};
constexpr int kLightBlue = 9, kLightRed = 12;
constexpr Circle kLogoDrawing[] = {
    {320, 91, 30, kLightBlue, true}, {250, 90, 6, kLightRed, true},
    {390, 90, 6, kLightRed, true},   {320, 40, 6, kLightRed, true},
    {320, 141, 6, kLightRed, true},  {320, 90, 70, kLightRed, false},
};

// "Cannot write <path>: <reason>; F1 turns saving off" in one row, or with
// "; saving is off" and blanks over the rest of the longer end once F1 has
// turned saving off. A path too long for the row gives up its leading
// folders, whole, for "..."; when not even its last folder fits, the file's
// name stands alone.
std::string LogWarning(const platform::AppendProblem& problem, bool savingOn) {
  const std::string_view path = problem.path;
  const std::size_t fixed =
      kLogWarningStart.size() + 2 + problem.reason.size() + kLogWarningEnd.size();
  const std::size_t room =
      fixed < platform::ScreenModel::kColumns ? platform::ScreenModel::kColumns - fixed : 0;
  std::string shown(path);
  if (path.size() > room) {
    shown = path.substr(path.find_last_of(platform::kFolderSeparators) +
                        1);  // npos + 1: the whole path
    for (std::size_t slash = path.find_first_of(platform::kFolderSeparators, 1);
         slash != std::string_view::npos;
         slash = path.find_first_of(platform::kFolderSeparators, slash + 1)) {
      if (kCutFolders.size() + path.size() - slash <= room) {
        shown.assign(kCutFolders).append(path.substr(slash));
        break;
      }
    }
  }
  std::string text = std::string(kLogWarningStart) + shown + ": " + problem.reason;
  if (savingOn) return text.append(kLogWarningEnd);
  return text.append(kLogWarningSavingOff)
      .append(kLogWarningEnd.size() - kLogWarningSavingOff.size(), ' ');
}

// "Port <name><end>" in one row, the name cut from its start with "..."
// when the row is too short for it, and blanks after it to the row's end,
// so that it covers what the row showed before.
std::string PortNotice(std::string_view portName, std::string_view end) {
  constexpr std::size_t kColumns = platform::ScreenModel::kColumns;
  const std::size_t room = kColumns - kLostStart.size() - end.size();
  std::string name(portName);
  if (name.size() > room) name = std::string(kCutFolders) + name.substr(name.size() - room + 3);
  std::string text = std::string(kLostStart) + name + std::string(end);
  text.resize(kColumns, ' ');
  return text;
}

std::string BackEnd(int losses) {
  return std::string(kBackEnd) + std::to_string(losses) + (losses == 1 ? " loss" : " losses");
}

Outcome Ended(Ending ending, int signal = 0) {
  Outcome outcome;
  outcome.ending = ending;
  outcome.signal = signal;
  return outcome;
}

}  // namespace

int ExitStatus(const Outcome& outcome) {
  switch (outcome.ending) {
    case Ending::kEscape:
    case Ending::kEscapeAtPrompt:
      return 0;
    case Ending::kStopSignal:
    case Ending::kSignalAtPrompt:
      return 128 + outcome.signal;
    case Ending::kDeviceFailure:
      break;
  }
  return 1;
}

Shell::Shell(Devices devices, Options options)
    : d_(devices), options_(std::move(options)), core_(d_.console, d_.serial, d_.files, SaveFlag) {
  core_.SetTalker(options_.talker);
  d_.events.WhenIdle([this] { d_.console.Present(); });
  // F1 and F2 work at the port prompt as in the main loop.
  d_.console.WhenOtherKey([this](std::string_view key) { FunctionKey(key); });
}

void Shell::FunctionKey(std::string_view key) {
  auto& con = d_.console;
  if (key == platform::kKeyF1) {
    SaveFlag = SaveFlag == 1 ? 0 : 1;
    // The notice of a log that cannot be written says what F1 did.
    if (logProblem_) {
      con.MoveCursor(kLogWarningRow, kLogWarningColumn);
      con.WriteText(LogWarning(*logProblem_, SaveFlag == 1), true);
    }
  } else if (key == platform::kKeyF2) {
    con.MoveCursor(kTestRow, kTestColumn);
    con.WriteText(kTestLine, false);
    con.WriteNumber(SaveFlag, true);
  }
}

Outcome Shell::Run() {
  return Run(true);
}

Outcome Shell::RunAfterTitle() {
  return Run(false);
}

Outcome Shell::Run(bool showTitle) {
  Outcome outcome;
  try {
    if (std::optional<Outcome> early = StartUp(showTitle)) {
      outcome = std::move(*early);
    } else {
      outcome = MainLoop();
    }
  } catch (const platform::DeviceError& e) {
    outcome = Ended(Ending::kDeviceFailure);
    outcome.message = e.what();
    outcome.portLost = dynamic_cast<const platform::PortLost*>(&e) != nullptr;
    outcome.connectionLost = dynamic_cast<const platform::ConnectionLost*>(&e) != nullptr;
    outcome.lastFix = core_.Display().ShownFix();
  }
  Shutdown(outcome);
  return outcome;
}

long Shell::LineSpeed() const {
  if (hunt_) return hunt_->Speed();
  return options_.HuntsSpeed() ? SpeedHunt().Speed() : options_.speed;
}

void Shell::BuildOpenSpec() {
  OpenSpec =
      PortName + std::to_string(LineSpeed()) + std::string(kLineSettings) + std::string(kHandshake);
}

bool Shell::Hunting() const {
  return hunt_ && !hunt_->Settled();
}

void Shell::ShowHunt() {
  std::string text;
  const std::string speed = std::to_string(hunt_->Speed()) + " baud";
  if (hunt_->Settled()) {
    text = std::string(kHuntFound) + speed;
  } else if (hunt_->Round() == 1) {
    text = std::string(kHuntLooking) + speed;
  } else {
    text = std::string(kHuntAgain) + std::to_string(hunt_->Round()) + ": " + speed;
  }
  text.resize(kHuntWidth, ' ');
  d_.console.MoveCursor(kHuntRow, kHuntColumn);
  d_.console.WriteText(text, true);
}

void Shell::HuntReception() {
  while (d_.serial.InputPending()) {
    std::string_view block = d_.serial.Waiting();
    char one = 0;
    const bool served = !block.empty();
    if (!served) {
      // A port that serves one character at a time.
      one = d_.serial.ReadChar();
      block = std::string_view(&one, 1);
    }
    std::size_t used = 0;
    const SpeedHunt::Turn turn = hunt_->Receive(block, used);
    if (served) d_.serial.Consume(used);
    if (turn == SpeedHunt::Turn::kSettled) {
      // The receiver speaks at this speed: from its next sentence on the
      // bytes are received as at a speed that was given.
      core_.SetProgressLine(nmea::ProgressLine(LineSpeed()));
      ShowHunt();
      core_.ReceiveHandler();
      return;
    }
  }
}

void Shell::HuntStep() {
  if (!Hunting() || d_.events.Now() < stepEnds_) return;
  const SpeedHunt::Turn turn = hunt_->StepOver();
  stepEnds_ = d_.events.Now() + kHuntStepTime;
  if (turn != SpeedHunt::Turn::kNextSpeed && turn != SpeedHunt::Turn::kRoundOver) return;
  d_.serial.SetSpeed(hunt_->Speed());
  // A port opened again opens at the speed the line is at.
  BuildOpenSpec();
  ShowHunt();
}

void Shell::ArmReception() {
  d_.serial.ArmDataNotification(portNumber, [this] {
    if (Hunting()) {
      HuntReception();
    } else {
      core_.ReceiveHandler();
    }
  });
}

void Shell::RunReception() {
  if (reconnection_.Waiting()) return;
  if (!options_.reconnect) {
    d_.serial.DispatchNotification();
  } else {
    try {
      d_.serial.DispatchNotification();
    } catch (const platform::PortLost&) {
      PortWentAway();
    }
  }
  if (d_.serial.StatusChanges() != statusShown_) ShowStatus();
}

void Shell::ShowStatus() {
  statusShown_ = d_.serial.StatusChanges();
  std::string line = d_.serial.Status();
  // A source that went says nothing: what the row shows now (the port's
  // loss) stays, and the next status covers the whole row.
  if (line.empty()) {
    statusWidth_ = platform::ScreenModel::kColumns;
    return;
  }
  const std::size_t width = std::max(line.size(), statusWidth_);
  statusWidth_ = line.size();
  line.resize(std::min<std::size_t>(width, platform::ScreenModel::kColumns), ' ');
  d_.console.MoveCursor(kStatusRow, kStatusColumn);
  d_.console.WriteText(line, true);
}

void Shell::PortWentAway() {
  if (d_.serial.Armed()) d_.serial.DisarmDataNotification(portNumber);
  // A device that is gone may refuse to be put back.
  try {
    d_.serial.ClosePort();
  } catch (const platform::DeviceError&) {
  }
  core_.PortLost();
  reconnection_.Lost(d_.events.Now(), RetryPolicyFor(sourceKind_));
  d_.console.MoveCursor(kPortNoticeRow, kUsersColumn);
  d_.console.WriteText(PortNotice(PortName, kLostEnd), true);
}

void Shell::TryReopen() {
  try {
    d_.serial.OpenPort(OpenSpec);
    ArmReception();
  } catch (const platform::DeviceError&) {
    try {
      d_.serial.ClosePort();
    } catch (const platform::DeviceError&) {
    }
    reconnection_.Failed(d_.events.Now());
    return;
  }
  reconnection_.Reopened();
  // A hunt for the speed goes on where it was, with a whole step.
  if (Hunting()) stepEnds_ = d_.events.Now() + kHuntStepTime;
  const std::vector<std::string> users = d_.serial.OtherUsers();
  std::string notice = users.empty() ? PortNotice(PortName, BackEnd(reconnection_.Losses()))
                                     : platform::OtherUsersLine(users);
  notice.resize(platform::ScreenModel::kColumns, ' ');
  d_.console.MoveCursor(kPortNoticeRow, kUsersColumn);
  d_.console.WriteText(notice, true);
  RunReception();
}

void Shell::DrawLogo() {
  for (const Circle& c : kLogoDrawing) {
    d_.console.DrawCircle(c.x, c.y, c.radius, c.colour);
    if (c.filled) d_.console.FloodFill(c.x, c.y, c.colour);
  }
}

void Shell::ShowTitle() {
  auto& con = d_.console;
  con.ClearScreen();
  con.SetGraphicsScreen();
  con.MoveCursor(con.Model().CursorRow(), kTitleColumn);
  con.WriteText(kTitle, true);
  con.MoveCursor(kVersionRow, kVersionColumn);
  con.WriteText(kVersion, true);
  con.Beep();
  DrawLogo();
  con.MoveCursor(kHelpRow, kHelpColumn);
  con.WriteText(kHelp, true);
}

std::optional<Outcome> Shell::StartUp(bool showTitle) {
  auto& con = d_.console;
  if (showTitle) ShowTitle();
  SaveFlag = 1;
  // Saving is on: a log that cannot be written ends the program at the
  // first fix, which may be minutes away (a receiver starting cold). Say so
  // before the user waits.
  logProblem_ = core_.Log().Problem();
  if (logProblem_) {
    con.MoveCursor(kLogWarningRow, kLogWarningColumn);
    con.WriteText(LogWarning(*logProblem_, true), true);
  } else {
    // A disk that the records of a day would fill.
    core_.NoteRoomLeft();
  }
  con.MoveCursor(kPromptRow, kPromptColumn);
  std::optional<std::string> answer = con.ReadLine(kPrompt);
  if (!answer) {
    const int signo = d_.events.StopSignal();
    if (signo != 0) return Ended(Ending::kSignalAtPrompt, signo);
    return Ended(Ending::kEscapeAtPrompt);
  }
  PortText = std::move(*answer);
  con.MoveCursor(kPromptRow, kPromptColumn);
  con.WriteText(kPromptBlank, true);

  PortName = "com" + PortText + ":";
  if (options_.HuntsSpeed()) hunt_.emplace();
  BuildOpenSpec();
  core_.SetProgressLine(nmea::ProgressLine(LineSpeed()));
  portNumber = platform::PortNumber(PortText);
  d_.serial.OpenPort(OpenSpec);
  sourceKind_ = d_.serial.Kind();
  // A source with no line speed has none to find; where no serial line
  // brings the bytes, the progress line names what does.
  if (hunt_ && !d_.serial.HasLineSpeed()) hunt_.reset();
  if (const std::string transport = d_.serial.Transport(); !transport.empty())
    core_.SetProgressLine(std::string(kProgressStart) + transport + std::string(kProgressEnd));
  if (hunt_) {
    stepEnds_ = d_.events.Now() + kHuntStepTime;
    ShowHunt();
  }
  ArmReception();
  RunReception();
  con.MoveCursor(kWaitRow, kWaitColumn);
  con.WriteText(std::string(kWaiting) + PortName, true);
  RunReception();
  if (const std::vector<std::string> users = d_.serial.OtherUsers(); !users.empty()) {
    con.MoveCursor(kUsersRow, kUsersColumn);
    con.WriteText(platform::OtherUsersLine(users), true);
    RunReception();
  }
  return std::nullopt;
}

Outcome Shell::MainLoop() {
  while (true) {
    const std::string key = d_.keyboard.PollKey();
    if (key == platform::kKeyEscape) {
      RunReception();
      return Ended(Ending::kEscape);
    }
    FunctionKey(key);
    RunReception();
    if (reconnection_.Waiting()) {
      // The port is away: it is opened again when an attempt is due, and
      // until then the program sleeps until a key comes or the attempt is
      // due, with the port out of the wait.
      if (reconnection_.Due(d_.events.Now())) {
        TryReopen();
        continue;
      }
      if (!key.empty()) continue;
      if (d_.events.WaitForKeyUntil(reconnection_.NextAttempt()) == platform::Wake::kSignal)
        return Ended(Ending::kStopSignal, d_.events.StopSignal());
      continue;
    }
    HuntStep();
    if (!key.empty()) continue;
    // Idle: sleep until a key or a byte arrives (the wait shows what
    // changed before it sleeps), or while the speed is hunted for until
    // the step at this speed is over; the next pass reads it.
    const platform::Wake wake =
        Hunting() ? d_.events.WaitForInputUntil(stepEnds_) : d_.events.WaitForInput();
    if (wake == platform::Wake::kSignal) {
      HandleWhatWaits();
      return Ended(Ending::kStopSignal, d_.events.StopSignal());
    }
  }
}

void Shell::HandleWhatWaits() {
  d_.serial.KeepToWhatWaits();
  try {
    // Bounded by the port; the count of runs bounds a port that cannot tell
    // what it holds (4 KiB a run at most on a device).
    for (int run = 0; run < kMostRunsAtTheEnd && d_.serial.InputPending(); ++run) RunReception();
  } catch (const platform::PortLost&) {
    // The line went as well: what it gave is handled, and the signal ends
    // the program as it would have.
  }
}

void Shell::Shutdown(const Outcome& outcome) {
  if (d_.serial.Armed()) d_.serial.DisarmDataNotification(portNumber);
  // A port that failed may refuse to be put back; the way out goes on.
  try {
    if (d_.serial.IsOpen()) d_.serial.ClosePort();
  } catch (const platform::DeviceError&) {
  }
  if (outcome.ending == Ending::kEscape || outcome.ending == Ending::kEscapeAtPrompt) {
    d_.console.Beep();
    d_.console.Present();
  }
}

}  // namespace app
