// The log file service: one file open at a time, for appending.
#pragma once

#include <string_view>

namespace platform {

class FileStore {
 public:
  virtual ~FileStore() = default;
  // Opens the named file for appending, creating it when missing.
  virtual void OpenAppend(std::string_view name) = 0;
  // Adds the bytes exactly as they are; no conversion, no line end.
  virtual void WriteFile(std::string_view text) = 0;
  // Completes every write (the data is on disk when it returns) and closes.
  virtual void CloseFile() = 0;
};

}  // namespace platform
