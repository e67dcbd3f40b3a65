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
// data is never removed, nor is the file ever made longer. A log that is a
// terminal is refused (the bytes of a record come from the serial line). The
// log is written without blocking: a FIFO, pipe or socket without a reader
// fails at open, and one whose reader takes no more fails the record, like
// any other failure of the log, instead of hanging the program. Every
// message names the log by its absolute path.
//
// The system calls that carry the data go through platform::sys, where tests
// inject failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_store.h"
#include "platform/posix/unique_fd.h"

namespace platform {

class PosixFileStore : public FileStore {
 public:
  // Names are taken relative to `directory`.
  explicit PosixFileStore(std::string directory = ".") : directory_(std::move(directory)) {}

  void OpenAppend(std::string_view name) override;
  void WriteFile(std::string_view text) override;
  void CloseFile() override;
  std::optional<AppendProblem> CheckAppend(std::string_view name) const override;

 private:
  // The named file's path: in `directory`.
  std::string PathOf(std::string_view name) const;
  // The file's absolute path, for messages.
  std::string Shown() const;
  [[noreturn]] void Fail(const std::string& what, int err) const;

  std::string directory_;
  std::string path_;
  std::string pending_;
  UniqueFd file_;
  bool regular_ = false;  // a regular file: it can be cut back
};

}  // namespace platform
