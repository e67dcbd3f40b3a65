// The inputs of fileout2gpx: files named on the command line, or standard
// input. All are checked before anything is written, but each is opened for
// reading only when its turn comes and closed after it, so any number of
// files can be converted in one run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace fileout2gpx {

struct InputFile {
  bool standardInput = false;
  std::string path;        // as given
  std::string name;        // for messages: escaped, or "standard input"
  bool regular = false;    // a regular file, whose size is known
  std::uint64_t size = 0;  // of a regular file
  dev_t device = 0;        // identity, to refuse writing over an input
  ino_t inode = 0;
};

// Checks that every named input ("-": standard input) can be opened and is no
// folder, one at a time, keeping nothing open. False with `error` set on the
// first that fails.
bool CheckInputs(const std::vector<std::string>& names, std::vector<InputFile>& inputs,
                 std::string& error);

// Opens a named input (not standard input, which is read where it is) for
// reading: its descriptor, or none with `error` set.
platform::UniqueFd OpenInput(const InputFile& input, std::string& error);

// True when `path` names an existing regular file that is one of the inputs.
bool IsAnInput(const std::string& path, const std::vector<InputFile>& inputs);

// "errno text" helper for messages.
std::string ErrnoText(int error);

}  // namespace fileout2gpx
