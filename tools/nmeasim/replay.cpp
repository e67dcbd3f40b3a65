#include "nmeasim/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nmeasim {

Replay::Replay(const std::string& path, std::int64_t passes)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), passes_(passes) {
  if (!fd_) throw SystemError("cannot open capture " + path_, errno);
}

std::string Replay::Next(std::size_t limit) {
  std::string out(limit, '\0');
  bool justRewound = false;
  while (!finished_) {
    const ssize_t n = ::read(fd_.get(), out.data(), limit);
    if (n > 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("cannot read capture " + path_, errno);
    }
    // End of the file: another pass, unless this was the last, or the file
    // is empty (a loop over nothing would never end).
    const off_t size = ::lseek(fd_.get(), 0, SEEK_CUR);
    if ((passes_ != 0 && pass_ >= passes_) || size <= 0 || justRewound) {
      finished_ = true;
      break;
    }
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0)
      throw SystemError("cannot rewind capture " + path_, errno);
    ++pass_;
    justRewound = true;
  }
  return {};
}

}  // namespace nmeasim
