// The log on a POSIX file system.
//
// How this works: OpenAppend opens the file with O_APPEND (created 0644 less
// the umask); WriteFile gathers the pieces of the record in memory;
// CloseFile runs the hook set with BeforeSync (the program brings its screen
// up to date there, so that the screen never waits on the disk), then writes
// the record with write() until every byte is out, fsyncs and closes.
//
// A record that fails half-way (disk full, file size limit, an I/O error in
// fsync) is cut back, so the file only ever holds whole records; but only the
// bytes this record wrote, and only while they are still the end of the
// file: another program may append to the log or empty it meanwhile, and its
// data is never removed, nor is the file ever made longer. A file that this
// record's open created (O_EXCL tells) and that is still empty after the
// failure is removed again, so a full disk leaves no empty FILEOUT.TXT that
// was not there before; only while its name still leads to the same inode.
//
// CheckAppend also foresees a log that cannot grow by a record: a full file
// system (statvfs: the blocks, and an inode for a new file) and a file size
// limit (RLIMIT_FSIZE) at or just above the log's size. RoomFor gives the
// forecast of log_forecast.h, looking at the same figures once a minute at
// most. A log that is a
// terminal is refused (the bytes of a record come from the serial line). The
// log is written without blocking: a FIFO, pipe or socket without a reader
// fails at open, and one whose reader takes no more fails the record, like
// any other failure of the log, instead of hanging the program. Every
// message names the log by its absolute path.
//
// The system calls that carry the data go through platform::sys, where tests
// inject failures.
#pragma once

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_store.h"
#include "platform/log_forecast.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// What the store asks the system about the room for the log, and the clock
// its forecast runs on, replaceable in tests.
struct RoomCalls {
  int (*statvfs)(const char* path, struct statvfs* info) = ::statvfs;
  int (*getrlimit)(int resource, struct rlimit* limit) = ::getrlimit;
  LogForecast::Clock::time_point (*now)() = LogForecast::Clock::now;
};

// The room a log file has to grow, and what stops it there.
struct Room {
  std::uint64_t bytes = 0;
  int limitedBy = 0;  // ENOSPC: the file system; EFBIG: the file size limit
};

// The room for a log of `size` bytes whose file system holds `on` (the file,
// or the folder it would be made in; `exists` says which): the space the
// file system leaves this program (root may use the blocks kept for it),
// with the unused rest of the file's last block, none when a new file finds
// no inode free, and no more than the file size limit (RLIMIT_FSIZE) leaves.
// Nothing when the file system does not say.
std::optional<Room> RoomOf(const RoomCalls& calls, const std::string& on, bool exists,
                           std::uint64_t size);

class PosixFileStore : public FileStore {
 public:
  // Names are taken relative to `directory`.
  explicit PosixFileStore(std::string directory = ".", RoomCalls calls = {})
      : directory_(std::move(directory)), calls_(calls) {}

  void OpenAppend(std::string_view name) override;
  void WriteFile(std::string_view text) override;
  void CloseFile() override;
  std::optional<AppendProblem> CheckAppend(std::string_view name) const override;
  std::optional<RoomLeft> RoomFor(std::string_view name) override;

 private:
  // The named file's path: in `directory`.
  std::string PathOf(std::string_view name) const;
  // The file's absolute path, for messages.
  std::string Shown() const;
  [[noreturn]] void Fail(const std::string& what, int err) const;

  std::string directory_;
  RoomCalls calls_;
  std::string path_;
  std::string pending_;
  UniqueFd file_;
  bool regular_ = false;  // a regular file: it can be cut back
  // OpenAppend made the file: its device and inode, so that a file this
  // program made and could not write is removed again, and only that one.
  bool created_ = false;
  dev_t createdDevice_ = 0;
  ino_t createdInode_ = 0;
  LogForecast forecast_;
};

}  // namespace platform
