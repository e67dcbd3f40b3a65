// gpsd's stream, with NMEA asked for: which of its lines reach the framing.
//
//   {"class":"VERSION","release":"3.25","rev":"3.25","proto_major":3,"proto_minor":15}
//   {"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/ttyUSB0",...}]}
//   {"class":"WATCH","enable":true,"json":false,"nmea":true,...}
//   $GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62
//
// A client asks with kGpsdWatch, and gpsd answers with JSON objects, one a
// line, then relays each sentence its receivers send as a line of its own.
// A line that starts with '{' is gpsd's and is dropped whole, however long
// it is; every other line goes on unchanged, its line end with it, for the
// framing to judge as bytes from the wire. Nothing is kept of a line but
// its first kClassBytes bytes while it is a JSON line (to see whether it is
// the WATCH reply), so memory stays the same whatever comes. The reply is
// not waited for: sentences are passed on whenever they come, and a server
// that never replies is an idle receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The one thing ever sent to a network receiver.
inline constexpr std::string_view kGpsdWatch = "?WATCH={\"enable\":true,\"nmea\":true}\n";

class GpsdStream {
 public:
  // The start of a JSON line that is looked at for its class.
  static constexpr std::size_t kClassBytes = 32;

  // Takes `size` received bytes at `bytes`, and moves the ones that go on
  // to the framing to its front, in order; returns how many they are.
  std::size_t Take(char* bytes, std::size_t size);

  // Whether gpsd has answered the WATCH command (a line of class WATCH came).
  bool Watching() const { return watching_; }
  // The JSON lines dropped so far, whole or begun.
  std::uint64_t JsonLines() const { return jsonLines_; }

 private:
  enum class Line {
    kStart,  // at the start of a line
    kNmea,   // in a line that goes on
    kJson,   // in a line of gpsd's own
  };
  void NoteJsonByte(char c);

  Line line_ = Line::kStart;
  std::string head_;  // the first bytes of the JSON line, at most kClassBytes
  bool watching_ = false;
  std::uint64_t jsonLines_ = 0;
};

}  // namespace platform
