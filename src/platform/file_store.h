// The log file service: one file open at a time, for appending.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log_forecast.h"

namespace platform {

// What separates the folders of the paths a file store names files by: a
// slash, and on Windows a backslash too (platform/<system>/conventions.cpp).
extern const std::string_view kFolderSeparators;

// Why a file cannot be opened for appending.
struct AppendProblem {
  std::string path;    // the file as messages name it (absolute where known)
  std::string reason;  // strerror's text, e.g. "Permission denied"
};

class FileStore {
 public:
  virtual ~FileStore() = default;
  // Opens the named file for appending, creating it when missing.
  virtual void OpenAppend(std::string_view name) = 0;
  // Adds the bytes exactly as they are; no conversion, no line end.
  virtual void WriteFile(std::string_view text) = 0;
  // Completes every write (the data is on disk when it returns) and closes.
  virtual void CloseFile() = 0;
  // Whether OpenAppend(name) would fail now, or the file could not grow by
  // a record (a full disk, a file size limit), found without creating,
  // opening or changing anything: nothing when no problem shows. A forecast
  // only: the file system may change before the open, and some failures (a
  // pipe nobody reads) show only when the file is written.
  virtual std::optional<AppendProblem> CheckAppend(std::string_view name) const = 0;
  // How long the room left for the named file lasts at the rate records
  // have been written to it (LogForecast); nothing when the store cannot
  // tell. Looks at the file system now and then, not at every call.
  virtual std::optional<RoomLeft> RoomFor(std::string_view /*name*/) { return std::nullopt; }

  // Runs `hook` at the start of every CloseFile, before the record's write
  // and its flush to the disk, which may wait: the program brings its screen
  // up to date there.
  void BeforeSync(std::function<void()> hook) { beforeSync_ = std::move(hook); }

 protected:
  void RunBeforeSync() {
    if (beforeSync_) beforeSync_();
  }

 private:
  std::function<void()> beforeSync_;
};

}  // namespace platform
