#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fileout2gpx {

void FdSink::Write(std::string_view bytes) {
  if (error_ != 0) return;
  if (bytes.size() > buffer_.size() - used_) {
    WriteAll(buffer_.data(), used_);
    used_ = 0;
    if (bytes.size() >= buffer_.size()) {
      WriteAll(bytes.data(), bytes.size());
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool FdSink::Flush() {
  WriteAll(buffer_.data(), used_);
  used_ = 0;
  return error_ == 0;
}

void FdSink::WriteAll(const char* data, std::size_t size) {
  while (size > 0 && error_ == 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace fileout2gpx
