// Fuzz target: NMEA datagrams, through the datagram reader into the framing.
//
// Input: datagrams one after the other, each two bytes of header and its
// bytes: bit 7 of the first header byte says the system cut the datagram,
// the other 15 bits its length (as many bytes as are left when fewer are).
//
// Oracle: datagrams are independent. Every datagram's bytes from the reader
// go through the program's framing and checksum (nmea::Receiver on the
// in-memory console and port), all in one receiver, and each also through a
// fresh receiver of its own; the target aborts where
// - the reader hands on anything but the datagram's first bytes and then
//   what completes its CR LF (nothing after a line feed, "\n" after a
//   carriage return, "\r\n" otherwise; nothing for a cut datagram);
// - what it hands on is not empty and does not end in a line feed, or a cut
//   datagram hands on a byte after its last line feed;
// - after a datagram the shared framing is still collecting a sentence (one
//   ran on into the next datagram);
// - the shared receiver's counts of verified sentences and transfer errors
//   differ from the sum of the fresh receivers' counts.
// Crashes and sanitizer reports abort by themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nmea/framing.h"
#include "platform/datagram_reader.h"
#include "support/memory_platform.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_datagrams: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The framing and checksum of the program, with a framing state of its own,
// on an in-memory port; every reception writes to one console (its screen
// model is large, and what it shows is not judged here).
struct Reception {
  explicit Reception(platform::MemoryConsole& console)
      : receiver(console, port, framing, [](const nmea::FramingState&) {}) {
    port.OpenPort("com1:4800,n,8,1");
  }
  void Take(std::string_view bytes) {
    port.Receive(bytes);
    while (port.InputPending()) receiver.ReceiveHandler();
  }
  platform::ScriptedSerialPort port;
  nmea::FramingState framing;
  nmea::Receiver receiver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::DatagramReader reader;  // 64 KiB: once for all inputs
  static platform::MemoryConsole console;
  Reception shared(console);
  std::uint64_t verified = 0, errors = 0;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const bool cut = (data[at] & 0x80) != 0;
    const std::size_t length = std::min<std::size_t>(
        (static_cast<std::size_t>(data[at] & 0x7F) << 8) | data[at + 1], size - at - 2);
    const std::string_view datagram(reinterpret_cast<const char*>(data) + at + 2, length);
    at += 2 + length;

    std::copy(datagram.begin(), datagram.end(), reader.Space());
    const std::string_view passed = reader.Take(datagram.size(), cut);
    if (passed.size() > datagram.size() + 2) Fail("more than the datagram and a line end");
    const std::size_t own = std::min(passed.size(), datagram.size());
    if (passed.substr(0, own) != datagram.substr(0, own)) Fail("the datagram's bytes changed");
    // What is added completes a CR LF: all of it after a datagram that has
    // no line end, the line feed after one that ends in CR, nothing else.
    const std::string_view added = passed.substr(own);
    const bool ended = datagram.empty() || datagram.back() == '\n';
    const std::string_view missing = ended || cut ? "" : datagram.back() == '\r' ? "\n" : "\r\n";
    if (added != missing) Fail("added bytes other than the missing part of CR LF");
    if (!passed.empty() && passed.back() != '\n') Fail("does not end in a line feed");
    if (cut && passed.size() > datagram.size()) Fail("a cut datagram was given a line end");

    shared.Take(passed);
    if (shared.framing.started != 0) Fail("a sentence runs on into the next datagram");
    Reception alone(console);
    alone.Take(passed);
    verified += alone.receiver.verified;
    errors += alone.receiver.transferErrors;
  }
  if (shared.receiver.verified != verified) Fail("verified sentences depend on other datagrams");
  if (shared.receiver.transferErrors != errors) Fail("transfer errors depend on other datagrams");
  return 0;
}
