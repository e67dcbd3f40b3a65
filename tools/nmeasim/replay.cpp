#include "nmeasim/replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nmeasim {

std::string CrLfLineEnds::Feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8 + 2);
  for (const char c : bytes) {
    if (c == '\r') {
      heldCr_ = true;
    } else if (c == '\n') {
      out += "\r\n";
      heldCr_ = false;
      lineOpen_ = false;
    } else {
      // The held CR was a line end of its own: "A", CR, "B" becomes "A", CR LF, "B".
      if (heldCr_) out += "\r\n";
      heldCr_ = false;
      out += c;
      lineOpen_ = true;
    }
  }
  return out;
}

std::string CrLfLineEnds::Finish() {
  if (!heldCr_ && !lineOpen_) return {};
  heldCr_ = false;
  lineOpen_ = false;
  return "\r\n";
}

Replay::Replay(const std::string& path, std::int64_t passes, bool crlf)
    : path_(path),
      fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
      passes_(passes),
      crlf_(crlf) {
  if (!fd_) throw SystemError("cannot open capture " + path_, errno);
  // A named pipe read before its first writer has come reads as ended:
  // wait for the writer's bytes (or its hang-up) first.
  struct stat st {};
  if (::fstat(fd_.Get(), &st) == 0 && S_ISFIFO(st.st_mode)) waiting_ = true;
}

std::string Replay::Next(std::size_t limit) {
  std::string buf(limit, '\0');
  bool justRewound = false;
  while (!finished_ && !waiting_) {
    const ssize_t n = ::read(fd_.Get(), buf.data(), limit);
    if (n > 0) {
      justRewound = false;
      if (!crlf_) {
        buf.resize(static_cast<std::size_t>(n));
        return buf;
      }
      std::string out = lineEnds_.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      if (!out.empty()) return out;
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        waiting_ = true;
        break;
      }
      throw SystemError("cannot read capture " + path_, errno);
    }
    // End of the file: the line end held back, then another pass, unless
    // this was the last, or the file is empty (a loop over nothing would
    // never end).
    if (crlf_) {
      std::string rest = lineEnds_.Finish();
      if (!rest.empty()) return rest;
    }
    const off_t size = ::lseek(fd_.Get(), 0, SEEK_CUR);
    if ((passes_ != 0 && pass_ >= passes_) || size <= 0 || justRewound) {
      finished_ = true;
      break;
    }
    if (::lseek(fd_.Get(), 0, SEEK_SET) < 0)
      throw SystemError("cannot rewind capture " + path_, errno);
    ++pass_;
    justRewound = true;
  }
  return {};
}

}  // namespace nmeasim
