// The size of screen the program needs, and what a smaller one shows.
#pragma once

#include <string>
#include <string_view>

#include "platform/screen_model.h"

namespace platform {

inline constexpr int kMinRows = 23;  // rows 24 and 25 are never written
inline constexpr int kMinColumns = ScreenModel::kColumns;

// (Not "columns": term.h makes a macro of it.)
// The line on the last row of a screen too small for the program: the size
// needed, the screen's (`screen` names it: "terminal", "window"), and that
// Esc ends the program, in at most `width` characters (shorter wordings for
// narrow screens; the Esc hint is the last to go).
std::string SizeNotice(int screenColumns, int screenRows, int width, std::string_view screen);

}  // namespace platform
