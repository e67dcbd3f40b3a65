#include "platform/windows/win_file_store.h"

#include <utility>
#include <vector>

#include "platform/device_error.h"
#include "platform/windows/win_text.h"

namespace platform {
namespace {

// The size of the file behind a handle, or -1.
LONGLONG SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return -1;
  return size.QuadPart;
}

// A path made absolute; the path as it is when that fails.
std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) return path;
  full.resize(written);
  return full;
}

// The path made absolute, for messages.
std::string AbsoluteName(const std::wstring& path) {
  return Narrow(FullPath(path));
}

// Whether the security descriptor of `path` grants this program `access`,
// asked of the descriptor with AccessCheck (no file is opened); true when
// that cannot be asked, which is no verdict.
bool Grants(const std::wstring& path, DWORD access) {
  // A network share's descriptor names the server's accounts, which this
  // machine's token may not hold: no verdict there.
  wchar_t volume[MAX_PATH];
  if (!GetVolumePathNameW(FullPath(path).c_str(), volume, MAX_PATH) ||
      GetDriveTypeW(volume) == DRIVE_REMOTE)
    return true;
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(path.c_str(), kWhat, nullptr, 0, &needed);
  if (needed == 0) return true;
  std::vector<unsigned char> descriptor(needed);
  if (!GetFileSecurityW(path.c_str(), kWhat, descriptor.data(), needed, &needed)) return true;
  HANDLE process = nullptr, token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return true;
  // AccessCheck asks for an impersonation token.
  const BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
  CloseHandle(process);
  if (!duplicated) return true;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL status = FALSE;
  const BOOL asked = AccessCheck(descriptor.data(), token, access, &mapping, &privileges,
                                 &privilegesSize, &granted, &status);
  CloseHandle(token);
  return !asked || status;
}

// The folder that holds `path`: "." for a bare name.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  // "C:\FILEOUT.TXT" lies in "C:\", "\FILEOUT.TXT" in "\".
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

}  // namespace

WinFileStore::~WinFileStore() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

std::wstring WinFileStore::PathOf(std::string_view name) const {
  return Widen(directory_ == "." ? std::string(name) : directory_ + "\\" + std::string(name));
}

std::string WinFileStore::Shown() const {
  return AbsoluteName(path_);
}

void WinFileStore::Fail(const std::string& what, DWORD err) const {
  ThrowWindowsError(what + " " + Shown(), err);
}

void WinFileStore::OpenAppend(std::string_view name) {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
  path_ = PathOf(name);
  pending_.clear();
  file_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) Fail("cannot open log file", GetLastError());
  // OPEN_ALWAYS says ERROR_ALREADY_EXISTS when the file was there.
  created_ = GetLastError() != ERROR_ALREADY_EXISTS;
}

std::optional<RoomLeft> WinFileStore::RoomFor(std::string_view name) {
  const LogForecast::Clock::time_point now = calls_.now();
  if (forecast_.LookDue(now)) {
    const std::wstring folder = FolderOf(FullPath(PathOf(name)));
    ULARGE_INTEGER available{};
    if (!calls_.freeSpace(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    forecast_.Looked(available.QuadPart, now);
  }
  return forecast_.Lasts(now);
}

void WinFileStore::WriteFile(std::string_view text) {
  pending_.append(text);
}

void WinFileStore::CutBack(HANDLE file, HANDLE writable, LONGLONG start, LONGLONG count) const {
  if (count <= 0 || writable == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) return;
  // Only while this record's bytes are still the end of the file.
  if (SizeOf(file) != start + count) return;
  LARGE_INTEGER to{};
  to.QuadPart = start;
  if (SetFilePointerEx(writable, to, nullptr, FILE_BEGIN)) SetEndOfFile(writable);
}

void WinFileStore::CloseFile() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  const HANDLE file = std::exchange(file_, INVALID_HANDLE_VALUE);
  const std::string record = std::move(pending_);
  pending_.clear();
  RunBeforeSync();

  const LONGLONG before = SizeOf(file);
  DWORD written = 0;
  DWORD err = 0;
  if (!record.empty()) {
    if (!calls_.write(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
      err = GetLastError();
    else if (written != record.size())
      err = ERROR_WRITE_FAULT;
  }
  // The same file with write access, for the flush and a cut-back (a file
  // that grants appending alone is flushed through the append handle, which
  // Windows accepts as well, and cannot be cut back).
  const HANDLE writable =
      ReOpenFile(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (err == 0 && !calls_.flush(writable != INVALID_HANDLE_VALUE ? writable : file)) {
    err = GetLastError();
    // A device such as NUL holds nothing to flush.
    if (GetFileType(file) != FILE_TYPE_DISK) err = 0;
  }
  if (err != 0) {
    // Leave no half record behind, and nothing of anybody else's.
    if (before >= 0) CutBack(file, writable, before, written);
    // A log this open made and nothing could be written to goes again.
    if (created_ && GetFileType(file) == FILE_TYPE_DISK && SizeOf(file) == 0) {
      const HANDLE deletable =
          ReOpenFile(file, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
      if (deletable != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(deletable, FileDispositionInfo, &disposition,
                                   sizeof disposition);
        CloseHandle(deletable);
      }
    }
    if (writable != INVALID_HANDLE_VALUE) CloseHandle(writable);
    CloseHandle(file);
    Fail("cannot write log file", err);
  }
  if (writable != INVALID_HANDLE_VALUE) CloseHandle(writable);
  if (!CloseHandle(file)) Fail("cannot close log file", GetLastError());
  created_ = false;  // it holds a record now
  forecast_.Written(record.size(), calls_.now());
}

// The verdicts are those CreateFileW gives (see the header): a folder or a
// read-only file is refused with ERROR_ACCESS_DENIED, a missing folder with
// ERROR_PATH_NOT_FOUND.
std::optional<AppendProblem> WinFileStore::CheckAppend(std::string_view name) const {
  const std::wstring path = PathOf(name);
  const auto problem = [&](DWORD err) {
    return AppendProblem{AbsoluteName(path), SystemMessage(err)};
  };
  // Room for a record on the disk: the bytes free to this user.
  const auto room = [&]() -> std::optional<AppendProblem> {
    ULARGE_INTEGER available{};
    if (calls_.freeSpace(FolderOf(FullPath(path)).c_str(), &available, nullptr, nullptr) &&
        available.QuadPart < LogForecast::kNominalRecordBytes)
      return problem(ERROR_DISK_FULL);
    return std::nullopt;
  };
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
        !Grants(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE))
      return problem(ERROR_ACCESS_DENIED);
    return room();
  }
  const DWORD err = GetLastError();
  if (err != ERROR_FILE_NOT_FOUND) return problem(err);
  // Missing: CreateFileW makes it, in a folder that must exist.
  const std::wstring folderPath = FolderOf(path);
  const DWORD folder = GetFileAttributesW(folderPath.c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) {
    const DWORD folderErr = GetLastError();
    return problem(folderErr == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : folderErr);
  }
  if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0) return problem(ERROR_PATH_NOT_FOUND);
  // Such as C:\Program Files, where only administrators make files.
  if (!Grants(folderPath, FILE_ADD_FILE)) return problem(ERROR_ACCESS_DENIED);
  return room();
}

}  // namespace platform
