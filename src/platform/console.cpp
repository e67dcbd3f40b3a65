#include "platform/console.h"

#include <string>

namespace platform {

void Console::WriteNumber(std::int16_t value, bool endLine) {
  std::string text = value < 0 ? "-" : " ";
  text += std::to_string(value < 0 ? -static_cast<int>(value) : static_cast<int>(value));
  text += ' ';
  WriteText(text, endLine);
}

}  // namespace platform
