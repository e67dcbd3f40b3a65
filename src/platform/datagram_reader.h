// NMEA datagrams, as multiplexers and phone apps send them over UDP, made
// into bytes for the framing.
//
//   $GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62<CR><LF>
//
// A datagram holds one sentence or several, each ended by CR LF, but many
// senders leave the line end off the last (or only) one. Datagrams come
// whole or not at all, in any order, some never: a sentence never runs on
// from one datagram into the next. So each datagram is handed on as one
// piece of whole lines: one that does not end in a line feed gets the line
// end it lacks ("\r\n", or "\n" after a carriage return), and the sentence
// it ends is framed as it would have been with it; bytes after the last
// line feed never wait for the next datagram. A datagram is read whole into
// a buffer of kLargestDatagram bytes, more than UDP carries over IPv4 or
// IPv6 without jumbograms; one that was cut all the same (the system says
// so) keeps its whole lines only, since its last line is cut.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class DatagramReader {
 public:
  static constexpr std::size_t kLargestDatagram = 65536;

  // Where the next datagram is read to, and how many bytes may go there.
  char* Space() { return buffer_.data(); }
  static constexpr std::size_t Room() { return kLargestDatagram; }

  // The bytes for the framing, once `size` bytes of a datagram are in
  // Space() (`cut`: the datagram was longer); valid until the next read.
  std::string_view Take(std::size_t size, bool cut);

  std::uint64_t Datagrams() const { return datagrams_; }
  std::uint64_t CutDatagrams() const { return cut_; }

 private:
  std::array<char, kLargestDatagram + 2> buffer_{};  // room for the line end
  std::uint64_t datagrams_ = 0;
  std::uint64_t cut_ = 0;
};

}  // namespace platform
