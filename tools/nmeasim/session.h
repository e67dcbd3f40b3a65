// One run of the simulator: the stream to the port and, with --run, the
// program on its own terminal.
//
// How this works: a single loop blocks in ppoll() on every descriptor in
// play (the port for room to write and for bytes to throw away, the user's
// terminal and the program's pseudo-terminal master with --run), with the
// pacing deadline as its timeout, so it wakes only when a chunk is due or a
// descriptor has something. Signals stay blocked outside ppoll(); their
// handlers only set flags, which the loop reads after ppoll() returns. With
// --run the user's terminal is put raw for the run and restored on every way
// out, signals included.
#pragma once

#include <string>

#include "nmeasim/options.h"

namespace nmeasim {

// Runs what the options ask for; returns the exit status. Throws SystemError
// when a device or file fails.
int RunSession(const Options& options);

}  // namespace nmeasim
