/*
 * Turns a typed port answer into an open Windows COM port and serves its bytes with at most one
 * overlapped read in flight. A block goes from the driver into readBuf_, TakeRead copies it into
 * buf_, and callers take it from between pos_ and end_ while the next read already fills readBuf_.
 * busy_ picks the size and time-outs of the next read, and reading_ tells whether a started read
 * still has to be collected. An opening that fails once the handle is stored goes through
 * ClosePort, which undoes whatever part was reached.
 */
#include "platform/windows/com_port.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <utility>

#include "platform/device_error.h"
#include "platform/message_text.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

constexpr int kHighestPort = 256;
// How long closing waits for a cancelled read to end.
constexpr DWORD kCancelWaitMs = 1000;

// The number in "COM<n>", or nothing.
std::optional<int> NumberOfComName(std::wstring_view name) {
  // "COM" and one to three digits, so n stays at 999 or below before the range check.
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  if (std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' ||
      std::towupper(name[2]) != L'M')
    return std::nullopt;
  int n = 0;
  for (const wchar_t c : name.substr(3)) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + (c - L'0');
  }
  if (n < 1 || n > kHighestPort) return std::nullopt;
  return n;
}

void PortsInRegistry(std::vector<int>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return;
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[256];
    DWORD nameSize = 256;
    wchar_t data[64] = {};
    // One wchar_t is held back from the size, so the zeroed array still ends the string when the
    // stored value has no terminator.
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = RegEnumValueW(key, i, valueName, &nameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    if (const std::optional<int> n = NumberOfComName(data)) ports.push_back(*n);
  }
  RegCloseKey(key);
}

void PortsInDosDevices(std::vector<int>& ports) {
  std::vector<wchar_t> names(1 << 16);
  DWORD n = 0;
  // A result of 0 is a failure. A buffer that is too small grows fourfold, from 65536 characters
  // to 4194304 at most, and after that this source adds no ports.
  while ((n = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= (1u << 22)) return;
    names.resize(names.size() * 4);
  }
  // The names lie end to end, each closed by a null, and an empty name ends the list.
  for (const wchar_t* p = names.data(); p < names.data() + n && *p != L'\0';) {
    const std::wstring_view name(p);
    if (const std::optional<int> number = NumberOfComName(name)) ports.push_back(*number);
    p += name.size() + 1;
  }
}

BYTE ParityFor(char parity) {
  switch (parity) {
    case 'e':
      return EVENPARITY;
    case 'o':
      return ODDPARITY;
    case 'm':
      return MARKPARITY;
    case 's':
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

}  // namespace

std::optional<int> ComPortNumber(std::string_view portText) {
  const auto first = portText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  portText = portText.substr(first, portText.find_last_not_of(" \t") - first + 1);
  // A bare "com" is not longer than 3, so it keeps its letters and the digit check below refuses
  // it.
  if (portText.size() > 3 && std::tolower(static_cast<unsigned char>(portText[0])) == 'c' &&
      std::tolower(static_cast<unsigned char>(portText[1])) == 'o' &&
      std::tolower(static_cast<unsigned char>(portText[2])) == 'm')
    portText.remove_prefix(3);
  // Five digits at most keep n within an int. Leading zeros pass: "com003" gives 3, while "99999"
  // is read whole and refused by the range.
  if (portText.empty() || portText.size() > 5) return std::nullopt;
  int n = 0;
  for (const char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kHighestPort) return std::nullopt;
  return n;
}

std::string PresentPortsText(const std::vector<int>& ports) {
  if (ports.empty())
    return "no COM port is present; a USB receiver shows up as a new COM port once plugged in "
           "(Device Manager, Ports (COM & LPT))";
  std::string text = "COM ports present:";
  for (std::size_t i = 0; i < ports.size(); ++i)
    text += (i == 0 ? " COM" : ", COM") + std::to_string(ports[i]);
  return text;
}

std::vector<int> ComPortsPresent() {
  std::vector<int> ports;
  PortsInRegistry(ports);
  PortsInDosDevices(ports);
  std::sort(ports.begin(), ports.end());
  // unique drops only neighbours that are equal, so the sort must come first. A port that both
  // sources report is then listed once.
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

DCB DcbFor(const OpenRequest& text, const DCB& current) {
  // Starting from the port's current settings leaves the fields not set below as the driver had
  // them.
  DCB dcb = current;
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = static_cast<DWORD>(text.baud);
  dcb.ByteSize = static_cast<BYTE>(text.dataBits);
  dcb.Parity = ParityFor(text.parity);
  dcb.StopBits = text.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = text.parity == 'n' ? FALSE : TRUE;
  // No flow control of any kind: the receiver talks, the program listens.
  dcb.fOutxCtsFlow = text.waitCts ? TRUE : FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  // DTR on, as a Linux open leaves it (some adapters power the receiver
  // from it); RTS off for "rs".
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = text.dropRts ? RTS_CONTROL_DISABLE : RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  // Every byte as it came: none replaced, none dropped, errors not aborting.
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  return dcb;
}

COMMTIMEOUTS QuietLineTimeouts() {
  // All zero: the read of one byte waits for it, however long.
  return COMMTIMEOUTS{};
}

COMMTIMEOUTS BusyLineTimeouts() {
  COMMTIMEOUTS t{};
  // The gap limit counts only once a byte has come, so the total limit is what ends a read on a
  // silent line. With the multiplier at 0 that total is 40 ms whatever the block size: at 4800
  // baud 8N1, 480 bytes a second, a read brings about 19 bytes.
  t.ReadIntervalTimeout = ComPort::kByteGapMs;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = ComPort::kLongestReadMs;
  return t;
}

// ERROR_OPERATION_ABORTED counts as a lost device here because the cancel in ClosePort never
// reaches this check: the result of that read is ignored.
bool PortGone(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    // What Wine reports for a line that hung up.
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

ComPort::~ComPort() {
  ClosePort();
}

void ComPort::OpenParsed(const OpenRequest& text) {
  const std::optional<int> number = ComPortNumber(text.portText);
  if (!number)
    throw DeviceError("cannot open serial port com" + TypedTextForMessage(text.portText) + ": \"" +
                      TypedTextForMessage(text.portText) + "\" names no port; " +
                      std::string(kComAnswersHelp) + "\n" + PresentPortsText(ComPortsPresent()));
  const std::string name = "COM" + std::to_string(*number);
  const std::wstring path = prefix_ + Widen(name);
  const HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    const std::string failure = "cannot open serial port " + name;
    switch (err) {
      // Access denied while opening means another holder; the same code from a later read is taken
      // by PortGone as a lost device.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        throw DeviceError(failure + ": it is in use by another program");
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        throw DeviceError(failure + ": " + SystemMessage(err) + "\n" +
                          PresentPortsText(ComPortsPresent()));
      default:
        ThrowWindowsError(failure, err);
    }
  }
  // From here the object owns the handle, so a failure below must pass through ClosePort.
  port_ = port;
  name_ = name;
  *overlapped_ = OVERLAPPED{};
  // Manual reset: the event stays signalled after a wait has seen it, so ClosePort's own wait
  // still finds a read that has already ended.
  overlapped_->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  try {
    if (overlapped_->hEvent == nullptr)
      ThrowWindowsError("cannot open serial port " + name_, GetLastError());
    DCB current{};
    current.DCBlength = sizeof(DCB);
    if (!GetCommState(port_, &current)) {
      const DWORD err = GetLastError();
      if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED)
        throw DeviceError("cannot open serial port " + name_ + ": it is not a serial device");
      ThrowWindowsError("cannot read the settings of serial port " + name_, err);
    }
    // Kept before anything is changed; without haveSaved_ ClosePort would write empty settings to
    // the port.
    saved_ = current;
    haveSaved_ = true;
    DCB wanted = DcbFor(text, current);
    if (!SetCommState(port_, &wanted))
      ThrowWindowsError("cannot configure serial port " + name_, GetLastError());
    SetupComm(port_, kBlockBytes, kBlockBytes);  // a wish the driver may refuse
    // Drops what the line received before the program was there.
    if (!PurgeComm(port_, PURGE_RXCLEAR | PURGE_RXABORT))
      ThrowWindowsError("cannot flush serial port " + name_, GetLastError());
    pos_ = end_ = 0;
    busy_ = false;
    // The read starts last, since the purge above would abort it and the settings must already
    // hold. With busy_ false it asks for one byte.
    StartRead();
  } catch (...) {
    ClosePort();
    throw;
  }
}

void ComPort::SetSpeed(long baud) {
  if (!IsOpen()) throw DeviceError("cannot set the speed: no serial port is open");
  const std::string failure =
      "cannot set serial port " + name_ + " to " + std::to_string(baud) + " baud";
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(port_, &dcb)) ThrowWindowsError(failure, GetLastError());
  // Only the speed changes in the settings just read. saved_ is left alone, so ClosePort still
  // restores the speed from before the opening.
  dcb.BaudRate = static_cast<DWORD>(baud);
  if (!SetCommState(port_, &dcb)) ThrowWindowsError(failure, GetLastError());
  // PURGE_RXABORT would end the read in flight as if the port were gone.
  if (!PurgeComm(port_, PURGE_RXCLEAR)) ThrowWindowsError(failure, GetLastError());
  pos_ = end_ = 0;
}

void ComPort::StartRead() {
  // Set before ReadFile, so that the read about to start runs under the time-outs of its own mode.
  COMMTIMEOUTS timeouts = busy_ ? BusyLineTimeouts() : QuietLineTimeouts();
  if (!SetCommTimeouts(port_, &timeouts))
    ThrowWindowsError("cannot set the time-outs of serial port " + name_, GetLastError());
  const DWORD wanted = busy_ ? static_cast<DWORD>(kBlockBytes) : 1;
  // A read that completes at once is treated like a pending one: TakeRead collects both through
  // overlapped_.
  if (!ReadFile(port_, readBuf_.get(), wanted, nullptr, overlapped_.get())) {
    const DWORD err = GetLastError();
    if (err != ERROR_IO_PENDING) FailRead(err);
  }
  reading_ = true;
}

bool ComPort::TakeRead() {
  // The exchange clears deferred_ before throwing, so the failure is reported once. A later call
  // finds reading_ false and tries a new read.
  if (deferred_) std::rethrow_exception(std::exchange(deferred_, nullptr));
  if (!reading_) {
    StartRead();
    return false;
  }
  DWORD n = 0;
  if (!GetOverlappedResult(port_, overlapped_.get(), &n, FALSE)) {
    const DWORD err = GetLastError();
    if (err == ERROR_IO_INCOMPLETE) return false;
    // Cleared before FailRead can throw, so that ClosePort does not wait for a read that has
    // already ended.
    reading_ = false;
    // Some drivers end a read that timed out with an error, not 0 bytes.
    if (err != ERROR_TIMEOUT) FailRead(err);
    n = 0;
  }
  reading_ = false;
  if (n > 0) {
    // The copy frees readBuf_ for the next read while this block is still being served. For
    // example, one byte on a quiet line is served from buf_ as a read of up to 4096 bytes starts.
    std::memcpy(buf_.data(), readBuf_.get(), n);
    pos_ = 0;
    end_ = n;
  }
  // A read that brought nothing: the line has gone quiet.
  busy_ = n > 0;
  if (n == 0) {
    // busy_ is now false, so this read waits for a single byte without time-outs.
    StartRead();
    return false;
  }
  // The block is served first, whatever the next read finds.
  try {
    StartRead();
  } catch (const DeviceError&) {
    deferred_ = std::current_exception();
  }
  return true;
}

void ComPort::FailRead(DWORD err) {
  if (PortGone(err))
    throw PortLost("serial port " + name_ + " went away (" + SystemMessage(err) + ")");
  ThrowWindowsError("cannot read serial port " + name_, err);
}

bool ComPort::InputPending() {
  if (pos_ < end_) return true;
  if (!IsOpen()) return false;
  // One block a run: without this stop, a fast line could keep the handler in its loop. NewRun
  // lifts it.
  if (InRun() && refilledThisRun_) return false;
  if (!TakeRead()) return false;
  refilledThisRun_ = true;
  return true;
}

char ComPort::ReadChar() {
  // The null character also stands for "nothing to read", so a caller that must tell it from a
  // received zero byte asks InputPending first.
  if (pos_ >= end_ && !InputPending()) return '\0';
  return buf_[pos_++];
}

void ComPort::Consume(std::size_t count) {
  // Clamped to what is left: with 4 bytes waiting, a count of 10 moves on by 4, and pos_ never
  // passes end_.
  pos_ += std::min(count, end_ - pos_);
}

void ComPort::ClosePort() {
  if (!IsOpen()) return;
  // The device may be gone (unplugged): everything here is best effort.
  bool readEnded = true;
  // The read must end before its buffer and event can be freed, so it is cancelled and waited for
  // first. Bytes it still brought are dropped.
  if (reading_) {
    CancelIoEx(port_, overlapped_.get());
    readEnded = WaitForSingleObject(overlapped_->hEvent, kCancelWaitMs) == WAIT_OBJECT_0;
    DWORD n = 0;
    if (readEnded) GetOverlappedResult(port_, overlapped_.get(), &n, FALSE);
    reading_ = false;
  }
  deferred_ = nullptr;
  if (haveSaved_) SetCommState(port_, &saved_);
  CloseHandle(port_);
  if (readEnded) {
    if (overlapped_->hEvent != nullptr) CloseHandle(overlapped_->hEvent);
  } else {
    // The driver may still end the read: its buffer, status and event stay its own.
    readBuf_.release();
    // Fresh buffers replace the ones given up, so the object can be opened again.
    readBuf_ = std::make_unique<char[]>(kBlockBytes);
    overlapped_.release();
    overlapped_ = std::make_unique<OVERLAPPED>();
  }
  *overlapped_ = OVERLAPPED{};
  // IsOpen is false from here on, which makes a second call, such as the destructor's, return at
  // once.
  port_ = INVALID_HANDLE_VALUE;
  haveSaved_ = false;
  busy_ = false;
  pos_ = end_ = 0;
  openNumber_ = 0;
}

}  // namespace platform
