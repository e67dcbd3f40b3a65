// The keyboard, read without waiting.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Key texts as PollKey reports them: ordinary keys as one character, extended
// keys as character 0 followed by the key's scan code.
inline constexpr std::string_view kKeyEscape{"\x1b", 1};
inline constexpr std::string_view kKeyF1{"\0;", 2};  // scan code 59
inline constexpr std::string_view kKeyF2{"\0<", 2};  // scan code 60
inline constexpr int kScanF1 = 59;                   // F1 to F10 are 59 to 68

// The characters of the control keys, as their one-character texts hold them.
inline constexpr char kCharBackspace = 0x08;
inline constexpr char kCharLineFeed = 0x0A;  // Ctrl-J
inline constexpr char kCharEnter = 0x0D;
inline constexpr char kCharKillLine = 0x15;  // Ctrl-U
inline constexpr char kCharEscape = 0x1B;

// Whether a key text is an extended key's (character 0 and a scan code).
inline bool IsExtendedKey(std::string_view key) {
  return key.size() == 2 && key[0] == '\0';
}

// The text of an extended key with the given scan code.
inline std::string ExtendedKey(int scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Never waits: empty when no key is waiting.
  virtual std::string PollKey() = 0;
};

}  // namespace platform
