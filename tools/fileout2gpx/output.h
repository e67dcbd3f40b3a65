// Where the converted track goes: a buffered file descriptor, or a string in tests.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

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
// first failed write it drops everything and keeps the error.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  // Writes out the buffer; false when a write has failed.
  bool Flush();
  // errno of the first failed write, 0 when none failed.
  int error() const { return error_; }

 private:
  void WriteAll(const char* data, std::size_t size);

  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace fileout2gpx
