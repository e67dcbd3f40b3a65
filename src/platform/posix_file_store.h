// The log on a POSIX file system.
//
// How this works: OpenAppend opens the file with O_APPEND (created 0644 less
// the umask) and notes its size; WriteFile gathers the pieces of the record in
// memory; CloseFile writes them with a single write(), fsyncs and closes. A
// write that fails half-way (disk full, file size limit) is cut back to the
// size noted at open, so the file only ever holds whole records. A log that
// is a terminal is refused (the bytes of a record come from the serial line),
// and a FIFO without a reader fails at once rather than blocking.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_store.h"

namespace platform {

class PosixFileStore : public FileStore {
 public:
  // Names are taken relative to `directory`.
  explicit PosixFileStore(std::string directory = ".") : directory_(std::move(directory)) {}
  ~PosixFileStore() override;
  PosixFileStore(const PosixFileStore&) = delete;
  PosixFileStore& operator=(const PosixFileStore&) = delete;

  void OpenAppend(std::string_view name) override;
  void WriteFile(std::string_view text) override;
  void CloseFile() override;

 private:
  std::string directory_;
  std::string path_;
  std::string pending_;
  long long sizeAtOpen_ = 0;
  int fd_ = -1;
};

}  // namespace platform
