/*
 * Wires the parts together; the receiver's callback ignores its argument, as the display was built
 * with the same framing state.
 */
#include "app/core.h"

namespace app {

Core::Core(platform::Console& console, platform::ByteSource& port, platform::FileStore& files,
           const std::int16_t& saveFlag)
    : log_(files, fields_),
      display_(console, framing_, fields_, log_, saveFlag),
      receiver_(console, port, framing_,
                [this](const nmea::FramingState&) { display_.ShowRmc(); }) {}

}  // namespace app
