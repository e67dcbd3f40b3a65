// The log on the Windows file system: appended as it is, on disk at
// CloseFile, and a record that fails cut back to the bytes before it, but
// only while nothing follows it.
#include "platform/windows/win_file_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/device_error.h"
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

}  // namespace
