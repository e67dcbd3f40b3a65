// A capture file sent again byte for byte, once or pass after pass.
#pragma once

#include <cstdint>
#include <string>

#include "nmeasim/pty.h"

namespace nmeasim {

class Replay {
 public:
  // passes 0 = for ever. Throws SystemError when the file cannot be opened.
  Replay(const std::string& path, std::int64_t passes);

  // The next piece of the capture, at most limit bytes; empty once the last
  // pass has ended. Throws SystemError on a read error.
  std::string Next(std::size_t limit);

  bool Finished() const { return finished_; }

 private:
  std::string path_;
  Fd fd_;
  std::int64_t passes_;
  std::int64_t pass_ = 1;
  bool finished_ = false;
};

}  // namespace nmeasim
