#include "platform/posix/key_reader.h"

#include <langinfo.h>

#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/utf8.h"

namespace platform {

namespace {

constexpr char kDel = 0x7F;

// PC scan codes of the extended keys terminals send.
constexpr int kScanShiftTab = 15;
constexpr int kScanHome = 71;
constexpr int kScanUp = 72;
constexpr int kScanPageUp = 73;
constexpr int kScanLeft = 75;
constexpr int kScanRight = 77;
constexpr int kScanEnd = 79;
constexpr int kScanDown = 80;
constexpr int kScanPageDown = 81;
constexpr int kScanInsert = 82;
constexpr int kScanDelete = 83;
constexpr int kScanF11 = 133;
constexpr int kScanF12 = 134;

// The scan code of function key n, 1 to 12.
constexpr int F(int n) {
  return n <= 10 ? kScanF1 + n - 1 : n == 11 ? kScanF11 : kScanF12;
}

struct Encoding {
  const char* bytes;  // after the leading ESC
  int scan;           // 0: the key is `text`
  const char* text = nullptr;
};

// The encodings terminals commonly send, whatever their terminfo entry says.
constexpr Encoding kBuiltIn[] = {
    // F1 to F4: xterm and the VT100 (SS3), the VT220 style of PuTTY, rxvt
    // and others, the Linux console, xterm's CSI forms.
    {"OP", F(1)},
    {"OQ", F(2)},
    {"OR", F(3)},
    {"OS", F(4)},
    {"[11~", F(1)},
    {"[12~", F(2)},
    {"[13~", F(3)},
    {"[14~", F(4)},
    {"[[A", F(1)},
    {"[[B", F(2)},
    {"[[C", F(3)},
    {"[[D", F(4)},
    {"[1P", F(1)},
    {"[1Q", F(2)},
    {"[1R", F(3)},
    {"[1S", F(4)},
    {"[P", F(1)},
    {"[Q", F(2)},
    {"[R", F(3)},
    {"[S", F(4)},
    // F5 to F12: the Linux console's F5, then the VT220's numbers.
    {"[[E", F(5)},
    {"[15~", F(5)},
    {"[17~", F(6)},
    {"[18~", F(7)},
    {"[19~", F(8)},
    {"[20~", F(9)},
    {"[21~", F(10)},
    {"[23~", F(11)},
    {"[24~", F(12)},
    // Arrows, in normal (CSI) and application (SS3) cursor mode.
    {"[A", kScanUp},
    {"[B", kScanDown},
    {"[C", kScanRight},
    {"[D", kScanLeft},
    {"OA", kScanUp},
    {"OB", kScanDown},
    {"OC", kScanRight},
    {"OD", kScanLeft},
    // The editing keys: the VT220's numbers, rxvt's Home and End, xterm's.
    {"[1~", kScanHome},
    {"[2~", kScanInsert},
    {"[3~", kScanDelete},
    {"[4~", kScanEnd},
    {"[5~", kScanPageUp},
    {"[6~", kScanPageDown},
    {"[7~", kScanHome},
    {"[8~", kScanEnd},
    {"[H", kScanHome},
    {"[F", kScanEnd},
    {"OH", kScanHome},
    {"OF", kScanEnd},
    {"[Z", kScanShiftTab},
    // The numeric keypad in application mode.
    {"OM", 0, "\r"},
    {"Oj", 0, "*"},
    {"Ok", 0, "+"},
    {"Ol", 0, ","},
    {"Om", 0, "-"},
    {"On", 0, "."},
    {"Oo", 0, "/"},
    {"Op", 0, "0"},
    {"Oq", 0, "1"},
    {"Or", 0, "2"},
    {"Os", 0, "3"},
    {"Ot", 0, "4"},
    {"Ou", 0, "5"},
    {"Ov", 0, "6"},
    {"Ow", 0, "7"},
    {"Ox", 0, "8"},
    {"Oy", 0, "9"},
    {"OX", 0, "="},
};

// The longest CSI taken for one (an SGR mouse report, the longest a terminal
// sends, has some 20 bytes).
constexpr std::size_t kLongestCsi = 64;
// The longest control string taken for one: a terminal's replies (a colour,
// a setting, a terminfo capability) have some 10 to 100 bytes.
constexpr std::size_t kLongestString = 512;

bool IsParameter(unsigned char b) {
  return b >= 0x30 && b <= 0x3F;
}
bool IsIntermediate(unsigned char b) {
  return b >= 0x20 && b <= 0x2F;
}
bool IsFinal(unsigned char b) {
  return b >= 0x40 && b <= 0x7E;
}

// The key of a typed character: its code page 437 byte, or none (empty).
std::string CharacterKey(char32_t codePoint) {
  const std::optional<unsigned char> byte = Cp437FromUnicode(codePoint);
  // Bytes below 0x20 show as glyphs (U+263A is 0x01) but are control keys.
  if (!byte || *byte < 0x20) return {};
  return std::string(1, static_cast<char>(*byte));
}

}  // namespace

// What the bytes at the front give.
struct KeyReader::Decoded {
  enum class Kind {
    kNothing,  // no bytes
    kWait,     // a character cut short: wait for its other bytes
    kPending,  // may grow into a sequence; `length` and `text` once the time is over
    kKey,      // `length` bytes give `text`
  };
  Kind kind;
  std::size_t length = 0;
  std::string text;
  // A key's sequence, a reply or a report: Escape before it makes it Alt.
  bool sequence = false;

  static Decoded Key(std::size_t length, std::string text) {
    return {Kind::kKey, length, std::move(text)};
  }
  static Decoded Pending(std::size_t length, std::string text) {
    return {Kind::kPending, length, std::move(text)};
  }
  Decoded AsSequence() && {
    sequence = true;
    return std::move(*this);
  }
};

KeyReader::KeyReader(Charset charset) : charset_(charset) {
  for (const Encoding& e : kBuiltIn)
    AddSequence(std::string(1, kCharEscape) + e.bytes, e.scan ? ExtendedKey(e.scan) : e.text);
}

KeyReader::Charset KeyReader::LocaleCharset() {
  const char* codeset = nl_langinfo(CODESET);
  if (std::strcmp(codeset, "UTF-8") == 0) return Charset::kUtf8;
  // The C and POSIX locales name no character set: bytes beyond ASCII mean
  // nothing there.
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return Charset::kAscii;
  return Charset::kLocaleBytes;
}

int KeyReader::EscapeTimeMs(const char* escdelay) {
  if (escdelay == nullptr || *escdelay == '\0') return kDefaultEscapeTimeMs;
  int ms = 0;
  for (const char* p = escdelay; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefaultEscapeTimeMs;
    ms = ms * 10 + (*p - '0');
    if (ms > kLongestEscapeTimeMs) return kDefaultEscapeTimeMs;
  }
  return ms;
}

void KeyReader::AddSequence(std::string_view bytes, std::string keyText) {
  if (bytes.size() < 2 || bytes[0] != kCharEscape) return;
  sequences_.insert_or_assign(std::string(bytes), std::move(keyText));
  if (bytes.size() > longest_) longest_ = bytes.size();
}

void KeyReader::Feed(std::string_view bytes) {
  // Drop what was taken, so that the buffer holds only what waits.
  bytes_.erase(0, taken_);
  taken_ = 0;
  bytes_.append(bytes);
}

std::optional<std::string> KeyReader::Next(bool escapeTimeOver) {
  Decoded d = Decode(std::string_view(bytes_).substr(taken_));
  if (d.kind == Decoded::Kind::kNothing || d.kind == Decoded::Kind::kWait) return std::nullopt;
  if (d.kind == Decoded::Kind::kPending && !escapeTimeOver) return std::nullopt;
  taken_ += d.length;
  if (taken_ == bytes_.size()) {
    bytes_.clear();
    taken_ = 0;
  }
  return std::move(d.text);
}

bool KeyReader::Pending() const {
  return Decode(std::string_view(bytes_).substr(taken_)).kind == Decoded::Kind::kPending;
}

KeyReader::Decoded KeyReader::Decode(std::string_view in) const {
  if (in.empty()) return {Decoded::Kind::kNothing, 0, {}};
  if (in[0] == kCharEscape) return DecodeEscape(in);
  return DecodeCharacter(in);
}

// `in` starts with ESC.
KeyReader::Decoded KeyReader::DecodeEscape(std::string_view in) const {
  if (in.size() == 1) return Decoded::Pending(1, std::string(kKeyEscape));

  // The longest sequence of the table the bytes start with, and whether
  // they are all the start of a longer one.
  const auto longestMatch = [&]() -> const std::pair<const std::string, std::string>* {
    for (std::size_t n = std::min(in.size(), longest_); n >= 2; --n)
      if (auto it = sequences_.find(in.substr(0, n)); it != sequences_.end()) return &*it;
    return nullptr;
  };
  const auto* match = longestMatch();
  if (in.size() < longest_) {
    // The sequences that start with the bytes follow each other, the bytes
    // themselves first if they are one.
    auto it = sequences_.lower_bound(in);
    if (it != sequences_.end() && it->first == in) ++it;
    if (it != sequences_.end() && it->first.starts_with(in)) {
      if (match) return Decoded::Pending(match->first.size(), match->second).AsSequence();
      return Decoded::Pending(in.size(), {}).AsSequence();
    }
  }
  if (match) return Decoded::Key(match->first.size(), match->second).AsSequence();

  const auto second = static_cast<unsigned char>(in[1]);
  if (second == kCharEscape) {
    // Esc pressed twice is one Escape. Escape followed by a whole sequence
    // is that key with Alt (rxvt and PuTTY send Alt-F1 as ESC ESC [ 1 1 ~),
    // which has no PC text; followed by anything else, it is Escape, and
    // what follows a key of its own.
    if (in.size() == 2) return Decoded::Pending(2, std::string(kKeyEscape));
    if (in[2] == kCharEscape) return Decoded::Key(2, std::string(kKeyEscape));
    Decoded inner = DecodeEscape(in.substr(1));
    if (inner.sequence) {
      inner.length += 1;
      inner.text.clear();
      return inner;
    }
    return Decoded::Key(2, std::string(kKeyEscape));
  }
  if (second == '[') {
    std::size_t i = 2;
    // The Linux console's function keys: ESC [ [ and one letter.
    if (i < in.size() && in[i] == '[') {
      if (in.size() == 3) return Decoded::Pending(3, {}).AsSequence();
      const auto last = static_cast<unsigned char>(in[3]);
      return Decoded::Key(last >= 0x20 && last < 0x7F ? 4 : 3, {}).AsSequence();
    }
    // An X10 mouse report: ESC [ M and three bytes, each 32 and more (the
    // button, the column and the row).
    if (i < in.size() && in[i] == 'M') return DecodeMouse(in);
    // CSI: parameter bytes, intermediate bytes, one final byte. No terminal
    // sends one longer than kLongestCsi: the bytes are garbage, dropped that
    // far.
    const std::string_view csi = in.substr(0, kLongestCsi);
    while (i < csi.size() && csi[i] >= '0' && csi[i] <= '9') ++i;
    // rxvt ends its shifted editing keys with '$' after one number (ESC [ 2 $).
    if (i > 2 && i < csi.size() && csi[i] == '$') return Decoded::Key(i + 1, {}).AsSequence();
    while (i < csi.size() && IsParameter(static_cast<unsigned char>(csi[i]))) ++i;
    while (i < csi.size() && IsIntermediate(static_cast<unsigned char>(csi[i]))) ++i;
    if (i == kLongestCsi) return Decoded::Key(i, {}).AsSequence();
    if (i == in.size()) return Decoded::Pending(i, {}).AsSequence();
    // A byte that belongs to no CSI ends it: it is a key of its own.
    return Decoded::Key(IsFinal(static_cast<unsigned char>(in[i])) ? i + 1 : i, {}).AsSequence();
  }
  if (second == 'O') {
    // SS3: one final byte, after parameters in old xterms' modified keys.
    std::size_t i = 2;
    while (i < in.size() && IsParameter(static_cast<unsigned char>(in[i]))) ++i;
    if (i == in.size()) return Decoded::Pending(i, {}).AsSequence();
    return Decoded::Key(IsFinal(static_cast<unsigned char>(in[i])) ? i + 1 : i, {}).AsSequence();
  }
  // A terminal's reply in a control string: OSC (ESC ], a colour or a
  // title), DCS (ESC P, a setting or a capability) or APC (ESC _).
  if (second == ']' || second == 'P' || second == '_') return DecodeString(in);
  // Escape, then a control key (Esc then Enter).
  if (second < 0x20 || second == kDel) return Decoded::Key(1, std::string(kKeyEscape));
  // Alt with a character: no PC text.
  const Decoded character = DecodeCharacter(in.substr(1));
  if (character.kind == Decoded::Kind::kWait) return character;
  return Decoded::Key(1 + character.length, {});
}

// `in` starts with ESC [ M.
KeyReader::Decoded KeyReader::DecodeMouse(std::string_view in) const {
  constexpr std::size_t kReportBytes = 6;
  for (std::size_t i = 3; i < kReportBytes; ++i) {
    if (i == in.size()) return Decoded::Pending(i, {}).AsSequence();
    // A control byte is no part of a report: a key of its own.
    if (static_cast<unsigned char>(in[i]) < 0x20) return Decoded::Key(i, {}).AsSequence();
  }
  return Decoded::Key(kReportBytes, {}).AsSequence();
}

// `in` starts with ESC and the introducer of a control string. It ends with
// ST (ESC \) or, as xterm's replies to OSC that ended so, BEL. Replies hold
// no other control character: one cuts the string short and is a key of its
// own (Enter typed after Alt-]), and so is an ESC that no backslash follows.
// No reply is longer than kLongestString: the bytes are garbage, dropped
// that far.
KeyReader::Decoded KeyReader::DecodeString(std::string_view in) const {
  constexpr char kBel = 0x07;
  const std::string_view string = in.substr(0, kLongestString);
  for (std::size_t i = 2; i < string.size(); ++i) {
    const auto b = static_cast<unsigned char>(string[i]);
    if (b == kBel) return Decoded::Key(i + 1, {}).AsSequence();
    if (b == kCharEscape) {
      // Perhaps ST; once the time is over the ESC is a key of its own.
      if (i + 1 == in.size()) return Decoded::Pending(i, {}).AsSequence();
      if (in[i + 1] == '\\') return Decoded::Key(i + 2, {}).AsSequence();
      return Decoded::Key(i, {}).AsSequence();
    }
    if (b < 0x20) return Decoded::Key(i, {}).AsSequence();
  }
  if (string.size() == kLongestString) return Decoded::Key(kLongestString, {}).AsSequence();
  return Decoded::Pending(in.size(), {}).AsSequence();
}

// `in` starts with a byte other than ESC: one character.
KeyReader::Decoded KeyReader::DecodeCharacter(std::string_view in) const {
  const auto b = static_cast<unsigned char>(in[0]);
  // The terminal's erase key sends DEL or Ctrl-H; the PC's Backspace is 8.
  if (b == kDel || b == kCharBackspace) return Decoded::Key(1, std::string(1, kCharBackspace));
  if (b < 0x80) return Decoded::Key(1, std::string(1, static_cast<char>(b)));
  switch (charset_) {
    case Charset::kAscii:
      return Decoded::Key(1, {});
    case Charset::kLocaleBytes: {
      const std::wint_t wide = std::btowc(b);
      if (wide == WEOF) return Decoded::Key(1, {});
      return Decoded::Key(1, CharacterKey(static_cast<char32_t>(wide)));
    }
    case Charset::kUtf8:
      break;
  }
  // UTF-8. A malformed sequence gives no key and takes only the bytes up to
  // where it goes wrong.
  const Utf8Sequence character = DecodeUtf8(in);
  switch (character.status) {
    case Utf8Sequence::Status::kCut:
      return {Decoded::Kind::kWait, 0, {}};
    case Utf8Sequence::Status::kMalformed:
      return Decoded::Key(character.length, {});
    case Utf8Sequence::Status::kWhole:
      break;
  }
  return Decoded::Key(character.length, CharacterKey(character.code));
}

}  // namespace platform
