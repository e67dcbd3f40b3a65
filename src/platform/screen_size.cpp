/*
 * Builds the notice for a screen that is too small by trying wordings from longest to shortest and
 * returning the first that fits.
 */
#include "platform/screen_size.h"

namespace platform {

std::string SizeNotice(int columns, int rows, int width, std::string_view screen) {
  if (width <= 0) return {};
  const std::string have = std::to_string(columns) + "x" + std::to_string(rows);
  const std::string need = std::to_string(kMinColumns) + "x" + std::to_string(kMinRows);
  const std::string is = ", " + std::string(screen) + " is " + have;
  const std::string wordings[] = {
      "nmeawatch needs " + need + is + "; Esc ends the program",
      "nmeawatch needs " + need + is + "; Esc quits",
      "needs " + need + ", is " + have + "; Esc quits",
      need + " needed; Esc quits",
      "Esc quits",
  };
  for (const std::string& w : wordings)
    if (static_cast<int>(w.size()) <= width) return w;
  // Reached only for widths 1 to 8, as the shortest wording has 9 characters: width 3 gives "Esc".
  return std::string("Esc quits").substr(0, static_cast<std::size_t>(width));
}

}  // namespace platform
