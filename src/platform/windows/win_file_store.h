// The log on a Windows file system.
//
// How this works: OpenAppend opens the file with CreateFileW, OPEN_ALWAYS
// (created when missing) and FILE_APPEND_DATA without FILE_WRITE_DATA, so
// that every write lands at the end of the file whoever else appends to it,
// sharing reading, writing and deletion with other programs. WriteFile
// gathers the pieces of the record in memory; CloseFile runs the hook set
// with BeforeSync (the program brings its screen up to date there, so that
// the screen never waits on the disk), then writes the record with one
// WriteFile, FlushFileBuffers it and closes: the record is on disk before
// the port is read again. FlushFileBuffers asks for write access, which the
// append handle has not: the file is reopened for it with GENERIC_WRITE
// (ReOpenFile, the same file whatever happens to its name meanwhile).
//
// A record that fails half-way (disk full, an I/O error in the flush) is
// cut back, so the file only ever holds whole records; but only the bytes
// this record wrote, and only while they are still the end of the file
// (another program may append meanwhile, and its data is never removed).
// The append handle may not move the end of the file (SetEndOfFile needs
// write access, which would also let its writes land anywhere): the
// cut-back's SetFilePointerEx and SetEndOfFile go through the reopened
// handle too. Only files on a disk are cut back. A file this record's open
// made (CreateFileW did not report ERROR_ALREADY_EXISTS) that is still empty
// after the failure is deleted again through its own handle (reopened with
// DELETE access), so that a full disk leaves no empty FILEOUT.TXT behind.
// Every message names the log by its absolute path.
//
// CheckAppend asks GetFileAttributesW of the file and, when it is missing,
// of its folder, and AccessCheck of their security descriptors (read with
// GetFileSecurityW): nothing is created, opened or changed. It foresees a
// folder where the file should be, a file marked read-only and an access
// list that does not let this program append to the file or make one in the
// folder (such as C:\Program Files for a user; all refused by CreateFileW
// with "Access is denied"), a missing folder or a "folder" that is a file
// (the path is not found), attributes that cannot be read, and a disk
// without room for a record (GetDiskFreeSpaceExW, the bytes free to this
// user: "There is not enough space on the disk"). It does not foresee what
// only opening for writing tells: a file that another program holds without
// sharing writing, a read-only medium, and the access lists and permissions
// of a network share (they name the server's accounts: not asked). There is
// no file size limit to foresee on Windows. RoomFor gives the forecast of
// log_forecast.h from the same free bytes, asked once a minute at most.
//
// The calls that carry the data go through FileCalls, where tests inject
// failures.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_store.h"
#include "platform/log_forecast.h"

namespace platform {

// The Windows calls that carry the record, and those that tell the room
// for it and the time, replaceable in tests.
struct FileCalls {
  BOOL(WINAPI* write)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = ::WriteFile;
  BOOL(WINAPI* flush)(HANDLE) = ::FlushFileBuffers;
  BOOL(WINAPI* freeSpace)
  (LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) = ::GetDiskFreeSpaceExW;
  LogForecast::Clock::time_point (*now)() = LogForecast::Clock::now;
};

class WinFileStore : public FileStore {
 public:
  // Names are taken relative to `directory`.
  explicit WinFileStore(std::string directory = ".", FileCalls calls = {})
      : directory_(std::move(directory)), calls_(calls) {}
  ~WinFileStore() override;
  WinFileStore(const WinFileStore&) = delete;
  WinFileStore& operator=(const WinFileStore&) = delete;

  void OpenAppend(std::string_view name) override;
  void WriteFile(std::string_view text) override;
  void CloseFile() override;
  std::optional<AppendProblem> CheckAppend(std::string_view name) const override;
  std::optional<RoomLeft> RoomFor(std::string_view name) override;

 private:
  // The named file's path: in `directory`.
  std::wstring PathOf(std::string_view name) const;
  std::string Shown() const;
  [[noreturn]] void Fail(const std::string& what, DWORD err) const;
  // Removes the `count` bytes from `start` through `writable`, the file
  // reopened with write access, when they are the end of the file.
  void CutBack(HANDLE file, HANDLE writable, LONGLONG start, LONGLONG count) const;

  std::string directory_;
  FileCalls calls_;
  std::wstring path_;
  std::string pending_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool created_ = false;  // OpenAppend made the file
  LogForecast forecast_;
};

}  // namespace platform
