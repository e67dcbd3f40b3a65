// A capture file sent again, once or pass after pass: byte for byte, or with
// its line ends made CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nmeasim/pty.h"

namespace nmeasim {

// Turns every line end of a text into CR LF: LF alone, CR alone, and a run
// of CRs before an LF (CR CR LF) each become one CR LF; a CR LF stays as it
// is. The text may come in pieces cut anywhere. Every line ends: a last line
// without its line end gets a CR LF at the end of the text, so that the
// receiver's last sentence of a pass is framed like the others.
class CrLfLineEnds {
 public:
  // The next piece, with its line ends made CR LF. A CR at its end is held
  // back until the next byte shows whether an LF follows.
  std::string Feed(std::string_view bytes);
  // At the end of the text: a CR held back is a line end of its own, and a
  // last line left open is ended.
  std::string Finish();

 private:
  bool heldCr_ = false;
  bool lineOpen_ = false;  // bytes written since the last line end
};

class Replay {
 public:
  // passes 0 = for ever; crlf: line ends made CR LF. Throws SystemError when
  // the file cannot be opened. Opening never waits: a named pipe is opened
  // before any writer has come, and its bytes are waited for in the loop,
  // where the signals get in.
  Replay(const std::string& path, std::int64_t passes, bool crlf = false);

  // The next piece of the capture, at most limit bytes read from the file;
  // empty while the file has nothing to read now (Waiting()) and once the
  // last pass has ended (Finished()). Never waits. Throws SystemError on a
  // read error.
  std::string Next(std::size_t limit);

  bool Finished() const { return finished_; }

  // Whether the capture has nothing to read now: a named pipe whose writer
  // has not come or sends nothing, a terminal. The caller waits until Fd()
  // is readable (or hung up), then calls Readable().
  bool Waiting() const { return waiting_; }
  int Fd() const { return fd_.Get(); }
  void Readable() { waiting_ = false; }

 private:
  std::string path_;
  UniqueFd fd_;
  std::int64_t passes_;
  std::int64_t pass_ = 1;
  bool crlf_;
  CrLfLineEnds lineEnds_;
  bool finished_ = false;
  bool waiting_ = false;
};

}  // namespace nmeasim
