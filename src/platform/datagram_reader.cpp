/*
 * Turns each datagram into whole lines, working in its own buffer.
 */
#include "platform/datagram_reader.h"

#include <algorithm>

namespace platform {

std::string_view DatagramReader::Take(std::size_t size, bool cut) {
  size = std::min(size, kLargestDatagram);
  ++datagrams_;
  const std::string_view got(buffer_.data(), size);
  if (cut) {
    ++cut_;
    const std::size_t lastLineFeed = got.rfind('\n');
    return got.substr(0, lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1);
  }
  if (size == 0 || got.back() == '\n') return got;
  // A full 65536-byte datagram still fits, as the buffer has two bytes more.
  if (got.back() != '\r') buffer_[size++] = '\r';
  buffer_[size++] = '\n';
  return {buffer_.data(), size};
}

}  // namespace platform
