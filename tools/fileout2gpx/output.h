// Where the converted track goes: a buffered file descriptor, or a string in
// tests, and the file that -o names.
//
// How the file of -o is written: a regular file, or a name that does not
// exist yet, is written through a temporary file beside it in the same
// folder (".NAME.XXXXXX"), which is flushed to disk (fsync) and renamed over
// NAME once the whole document is in it. So NAME is always either as it was
// or the complete new track: a failure removes the temporary file and leaves
// an existing NAME with its contents. The new file takes the permissions of
// the one it replaces (and its owner, where that is allowed), or those that
// the umask gives a new file. A symbolic link is followed and its target
// replaced; the link stays. Anything that is not a regular file (a terminal,
// a device such as /dev/full, a FIFO) and any name that leads through
// /proc (/dev/stdout, /dev/fd/N) is opened and written directly, as before:
// renaming over it would replace the name instead of writing to the thing.
//
// On Windows the temporary file is made the same way (mkstemp of the C
// runtime), put on disk with _commit and moved over NAME with MoveFileEx
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; the C runtime's
// rename() refuses a target that exists). The new file has the attributes of
// a new file; a file marked read-only is refused at once (EACCES), as opening
// it for writing was. A symbolic link is replaced, not followed. A device
// (NUL, CON, a COM port, a pipe: a name whose full path lies in "\\.\") is
// opened and written directly, and so is a folder, which fails. There is no
// owner, mode or folder to sync.
//
// All of the file operations are here, so that another system can replace
// just this part.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace fileout2gpx {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

class StringSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Writes through a fixed buffer to a descriptor it does not own. After the
// first failed write it drops everything and keeps the error. A write that a
// signal interrupts is tried again, unless the flag `stop` is set: once it
// is, writing fails (EINTR), so that a descriptor nobody reads (a standard
// error in a pipe that is not read) cannot hold the program after it was
// told to stop.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd, const volatile std::sig_atomic_t* stop = nullptr)
      : fd_(fd), stop_(stop) {}
  void Write(std::string_view bytes) override;
  // Writes out the buffer; false when a write has failed.
  bool Flush();
  // errno of the first failed write, 0 when none failed.
  int error() const { return error_; }

 private:
  void WriteAll(const char* data, std::size_t size);

  int fd_;
  const volatile std::sig_atomic_t* stop_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_{};
  std::size_t used_ = 0;
};

// The file that -o names, written in full or not at all (see above).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit() has put it in place.
  ~OutputFile();

  // Opens the temporary file beside `path`, or `path` itself when it is
  // written directly; false with the errno in `error`.
  bool Open(const std::string& path, int& error);
  // The descriptor to write to.
  int fd() const { return fd_.Get(); }
  // Whether a temporary file is written, to be renamed into place.
  bool Replacing() const { return !temporary_.empty(); }
  // Ends the writing: flushes the file to disk and renames it into place,
  // or closes what was written directly; false with the errno in `error`,
  // after removing the temporary file.
  bool Commit(int& error);
  // Throws away what was written to the temporary file; a file written
  // directly is only closed.
  void Discard();

 private:
  platform::UniqueFd fd_;
  std::string temporary_;  // empty when written directly
  std::string target_;     // what the temporary file is renamed to
};

// Removes the temporary file that an OutputFile is writing, if any, from a
// handler of a signal that ends the program where it stands (a crash, an
// abort): async-signal-safe, and the file's only way out there.
void RemoveTemporaryFileInSignalHandler();

}  // namespace fileout2gpx
