// The log on the Windows file system: appended as it is, on disk at
// CloseFile, and a record that fails cut back to the bytes before it, but
// only while nothing follows it. The check at start-up foresees what opening
// the log then does, and creates, opens and changes nothing.
#include "platform/windows/win_file_store.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/device_error.h"
#include "platform/windows/win_text.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// What the injected calls do.
enum class Fault { kNone, kHalfThenDiskFull, kHalfThenOtherWriterThenFail, kFlushFails };
Fault gFault = Fault::kNone;
std::wstring gPath;  // the log, for the other writer

BOOL WINAPI FaultyWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) {
  if (gFault == Fault::kNone || gFault == Fault::kFlushFails)
    return ::WriteFile(file, data, size, written, nullptr);
  DWORD half = 0;
  ::WriteFile(file, data, size / 2, &half, nullptr);
  if (gFault == Fault::kHalfThenOtherWriterThenFail) {
    const HANDLE other = CreateFileW(gPath.c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD n = 0;
    ::WriteFile(other, "OTHER;", 6, &n, nullptr);
    CloseHandle(other);
  }
  *written = half;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

BOOL WINAPI FaultyFlush(HANDLE file) {
  if (gFault != Fault::kFlushFails) return ::FlushFileBuffers(file);
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}

class WinFileStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    gFault = Fault::kNone;
    log_ = dir_.path() / "FILEOUT.TXT";
    gPath = log_.wstring();
  }
  // One record through the store, as AppendRecord writes it.
  void Append(platform::WinFileStore& files, const std::string& a, const std::string& b) {
    files.OpenAppend("FILEOUT.TXT");
    files.WriteFile(a);
    files.WriteFile(";");
    files.WriteFile(b);
    files.WriteFile(";");
    files.CloseFile();
  }
  // The message of a record that fails.
  std::string FailedAppend(platform::WinFileStore& files, Fault fault) {
    gFault = fault;
    try {
      Append(files, "GPRMC", "225446");
    } catch (const platform::DeviceError& e) {
      return e.what();
    }
    ADD_FAILURE() << "the record was written";
    return {};
  }

  TempDir dir_;
  std::filesystem::path log_;
  platform::FileCalls calls_{FaultyWrite, FaultyFlush};
};

TEST_F(WinFileStoreTest, CreatesTheLogAndAppendsTheBytesAsTheyAre) {
  platform::WinFileStore files(dir_.path().string(), calls_);
  files.OpenAppend("FILEOUT.TXT");
  files.CloseFile();
  EXPECT_TRUE(std::filesystem::exists(log_)) << "created even when nothing is written";
  Append(files, "GPRMC", "1\n2");
  Append(files, "GPRMC", "3");
  // No line end added, no line feed turned into CR LF.
  EXPECT_EQ(ReadFile(log_), "GPRMC;1\n2;GPRMC;3;");
}

TEST_F(WinFileStoreTest, TheScreenIsBroughtUpToDateBeforeTheRecordIsWritten) {
  platform::WinFileStore files(dir_.path().string(), calls_);
  std::string seenByHook = "not run";
  files.BeforeSync([&] { seenByHook = ReadFile(log_); });
  Append(files, "GPRMC", "1");
  EXPECT_EQ(seenByHook, "");
  EXPECT_EQ(ReadFile(log_), "GPRMC;1;");
}

TEST_F(WinFileStoreTest, ARecordThatFailsHalfWayIsCutBackAndTheLogNamed) {
  platform::WinFileStore files(dir_.path().string(), calls_);
  Append(files, "GPRMC", "1");
  const std::string message = FailedAppend(files, Fault::kHalfThenDiskFull);
  EXPECT_EQ(ReadFile(log_), "GPRMC;1;");
  EXPECT_EQ(message.rfind("cannot write log file ", 0), 0u) << message;
  EXPECT_NE(message.find("FILEOUT.TXT: "), std::string::npos) << message;
  // Named by its absolute path: "cannot write log file C:\...\FILEOUT.TXT: <reason>".
  const std::size_t nameStart = std::string("cannot write log file ").size();
  const std::string name = message.substr(nameStart, message.find(": ") - nameStart);
  EXPECT_TRUE(std::filesystem::path(name).is_absolute()) << message;
  EXPECT_TRUE(std::filesystem::equivalent(name, log_)) << message;
}

TEST_F(WinFileStoreTest, ARecordWhoseFlushFailsIsCutBack) {
  platform::WinFileStore files(dir_.path().string(), calls_);
  Append(files, "GPRMC", "1");
  FailedAppend(files, Fault::kFlushFails);
  EXPECT_EQ(ReadFile(log_), "GPRMC;1;");
}

TEST_F(WinFileStoreTest, WhatAnotherProgramAppendedAfterTheRecordIsNeverRemoved) {
  platform::WinFileStore files(dir_.path().string(), calls_);
  Append(files, "GPRMC", "1");
  FailedAppend(files, Fault::kHalfThenOtherWriterThenFail);
  // Half of "GPRMC;225446;" and the other program's bytes behind it.
  EXPECT_EQ(ReadFile(log_), "GPRMC;1;GPRMC;OTHER;");
}

// A full disk leaves no empty FILEOUT.TXT behind: a log the record's open
// made is deleted again when nothing could be written to it; one that was
// there stays, empty or not.
TEST_F(WinFileStoreTest, ALogMadeByARecordThatFailedIsDeletedAgain) {
  struct Case {
    const char* legend;
    const char* before;  // nullptr: missing
    Fault fault;
  } cases[] = {
      {"made, half a record cut back: deleted", nullptr, Fault::kHalfThenDiskFull},
      {"made, the flush failed: cut back and deleted", nullptr, Fault::kFlushFails},
      {"there before, empty: kept", "", Fault::kHalfThenDiskFull},
      {"there before with a record: kept", "GPRMC;1;", Fault::kHalfThenDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::filesystem::remove(log_);
    if (c.before != nullptr) testing_support::WriteFile(log_, c.before);
    platform::WinFileStore files(dir_.path().string(), calls_);
    FailedAppend(files, c.fault);
    EXPECT_EQ(std::filesystem::exists(log_), c.before != nullptr);
    if (c.before != nullptr) {
      EXPECT_EQ(ReadFile(log_), c.before);
    }
  }
}

ULONGLONG gFreeBytes = 0;
BOOL WINAPI FakeFreeSpace(LPCWSTR, PULARGE_INTEGER available, PULARGE_INTEGER, PULARGE_INTEGER) {
  available->QuadPart = gFreeBytes;
  return TRUE;
}
platform::LogForecast::Clock::time_point gNow{};
platform::LogForecast::Clock::time_point FakeNow() {
  return gNow;
}

// The disk without room for a record is foreseen at start-up, and the room
// it has is forecast at a record a second before records come in.
TEST(WinFileStoreCheck, ForeseesAFullDiskAndForecastsTheRoom) {
  TempDir dir;
  platform::FileCalls calls;
  calls.freeSpace = FakeFreeSpace;
  calls.now = FakeNow;
  struct Case {
    const char* legend;
    ULONGLONG free;
    bool full;
  } cases[] = {
      {"room for a record", 66, false},
      {"less than a record", 65, true},
      {"nothing", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    gFreeBytes = c.free;
    const platform::WinFileStore files(dir.path().string(), calls);
    const auto problem = files.CheckAppend("FILEOUT.TXT");
    EXPECT_EQ(problem.has_value(), c.full);
    if (problem) {
      EXPECT_EQ(problem->reason, platform::SystemMessage(ERROR_DISK_FULL));
    }
  }
  gFreeBytes = 66 * 3600;
  platform::WinFileStore files(dir.path().string(), calls);
  const auto left = files.RoomFor("FILEOUT.TXT");
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->lasts.count(), 3600);
  EXPECT_FALSE(left->measured);
}

TEST_F(WinFileStoreTest, ALogThatCannotBeOpenedIsNamed) {
  platform::WinFileStore files((dir_.path() / "no-such-folder").string(), calls_);
  try {
    files.OpenAppend("FILEOUT.TXT");
    FAIL() << "opened";
  } catch (const platform::DeviceError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("cannot open log file ", 0), 0u) << message;
    EXPECT_NE(message.find("no-such-folder"), std::string::npos) << message;
  }
}

namespace fs = std::filesystem;

// "check: <reason or ok>, open: <reason or ok>" for the log in `folder`: the
// check first, then a real open and close.
std::string Verdicts(const fs::path& folder) {
  platform::WinFileStore files{folder.string()};
  const auto problem = files.CheckAppend("FILEOUT.TXT");
  std::string opened = "ok";
  try {
    files.OpenAppend("FILEOUT.TXT");
    files.CloseFile();
  } catch (const platform::DeviceError& e) {
    const std::string message = e.what();
    opened = message.substr(message.rfind(": ") + 2);
  }
  return "check: " + (problem ? problem->reason : "ok") + ", open: " + opened;
}

// Both verdicts the same: `err`'s text, or "ok" for 0.
std::string Both(DWORD err) {
  const std::string reason = err == 0 ? "ok" : platform::SystemMessage(err);
  return "check: " + reason + ", open: " + reason;
}

struct CheckCase {
  const char* legend;
  // Prepares `root` (an empty folder) and returns the folder of the log.
  std::function<fs::path(const fs::path& root)> setUp;
  DWORD err;  // what both the check and the open say; 0: no problem
};

TEST(WinFileStoreCheck, ForeseesWhatOpeningTheLogDoes) {
  const CheckCase cases[] = {
      {"a folder that takes new files", [](const fs::path& r) { return r; }, 0},
      {"an existing file",
       [](const fs::path& r) {
         testing_support::WriteFile(r / "FILEOUT.TXT", "GPRMC;1;");
         return r;
       },
       0},
      {"a folder named FILEOUT.TXT",
       [](const fs::path& r) {
         fs::create_directory(r / "FILEOUT.TXT");
         return r;
       },
       ERROR_ACCESS_DENIED},
      {"a missing folder", [](const fs::path& r) { return r / "missing"; }, ERROR_PATH_NOT_FOUND},
      {"a folder in a missing folder", [](const fs::path& r) { return r / "missing" / "deeper"; },
       ERROR_PATH_NOT_FOUND},
      {"a \"folder\" that is a file",
       [](const fs::path& r) {
         testing_support::WriteFile(r / "plain", "");
         return r / "plain";
       },
       ERROR_PATH_NOT_FOUND},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.legend);
    TempDir dir;
    const fs::path folder = c.setUp(dir.path());
    EXPECT_EQ(Verdicts(folder), Both(c.err));
  }
}

// Gives `path` the access list `sddl` (in the system's own notation).
bool SetAccess(const fs::path& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  const BOOL set = SetFileSecurityW(path.wstring().c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return set;
}

// What Windows refuses whoever asks (a file marked read-only) and what the
// access list refuses this program: appending to the file, making a file in
// the folder. Wine keeps the read-only mark as a file mode, which root may
// write all the same, and does not enforce access lists when a file is
// opened: there only the check's verdict is known. (Wine also keeps an
// access list that denies writing as such a mode, which reads as read-only.)
TEST(WinFileStoreCheck, ForeseesWhatWindowsRefusesOnlyWhenOpening) {
  const CheckCase cases[] = {
      {"a file marked read-only",
       [](const fs::path& r) {
         testing_support::WriteFile(r / "FILEOUT.TXT", "GPRMC;1;");
         EXPECT_TRUE(
             SetFileAttributesW((r / "FILEOUT.TXT").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
         return r;
       },
       ERROR_ACCESS_DENIED},
      {"a file whose access list denies appending",
       [](const fs::path& r) {
         testing_support::WriteFile(r / "FILEOUT.TXT", "GPRMC;1;");
         EXPECT_TRUE(SetAccess(r / "FILEOUT.TXT", L"D:(D;;0x4;;;WD)(A;;FA;;;WD)"));
         return r;
       },
       ERROR_ACCESS_DENIED},
      {"a folder whose access list denies making files",
       [](const fs::path& r) {
         fs::create_directory(r / "locked");
         EXPECT_TRUE(SetAccess(r / "locked", L"D:(D;;0x2;;;WD)(A;;FA;;;WD)"));
         return r / "locked";
       },
       ERROR_ACCESS_DENIED},
  };
  const bool underWine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.legend);
    TempDir dir;
    const fs::path folder = c.setUp(dir.path());
    const std::string verdicts = Verdicts(folder);
    // The temporary folder can be removed again.
    SetFileAttributesW((dir.path() / "FILEOUT.TXT").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    SetAccess(folder / "FILEOUT.TXT", L"D:(A;;FA;;;WD)");
    SetAccess(folder, L"D:(A;;FA;;;WD)");
    if (underWine)
      EXPECT_EQ(verdicts.substr(0, verdicts.find(", open: ")),
                "check: " + platform::SystemMessage(c.err));
    else
      EXPECT_EQ(verdicts, Both(c.err));
  }
}

TEST(WinFileStoreCheck, NamesTheLogByItsAbsolutePath) {
  TempDir dir;
  fs::create_directory(dir.path() / "FILEOUT.TXT");
  const platform::WinFileStore files(dir.path().string());
  const auto problem = files.CheckAppend("FILEOUT.TXT");
  ASSERT_TRUE(problem.has_value());
  EXPECT_TRUE(fs::path(problem->path).is_absolute()) << problem->path;
  EXPECT_TRUE(fs::equivalent(problem->path, dir.path() / "FILEOUT.TXT")) << problem->path;
  EXPECT_EQ(problem->reason, platform::SystemMessage(ERROR_ACCESS_DENIED));
}

TEST(WinFileStoreCheck, CreatesOpensAndChangesNothing) {
  TempDir dir;
  const platform::WinFileStore files(dir.path().string());
  EXPECT_FALSE(files.CheckAppend("FILEOUT.TXT").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "FILEOUT.TXT")) << "a missing log was created";

  const fs::path log = dir.path() / "FILEOUT.TXT";
  testing_support::WriteFile(log, "GPRMC;1;");
  const fs::file_time_type written = fs::last_write_time(log);
  // An open handle that shares nothing: the check does not open the file.
  const HANDLE held = CreateFileW(log.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files.CheckAppend("FILEOUT.TXT").has_value());
  CloseHandle(held);
  EXPECT_EQ(ReadFile(log), "GPRMC;1;");
  EXPECT_EQ(fs::last_write_time(log), written);
}

}  // namespace
