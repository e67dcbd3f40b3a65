// One run of the simulator: the stream to the port and, with --run, the
// program on its own terminal.
//
// How this works: a single loop blocks in ppoll() on every descriptor in
// play (the port for room to write and for bytes to throw away, the user's
// terminal and the program's pseudo-terminal master with --run), with the
// pacing deadline as its timeout, so it wakes only when a chunk is due or a
// descriptor has something. Signals stay blocked outside ppoll(); their
// handlers only set flags, which the loop reads after ppoll() returns (see
// signals.h). No write in the loop waits: the port and the program's
// terminal are non-blocking, and keys the program does not take wait in a
// bounded queue (see program.h). With --run the stream starts only once the
// program has opened the port, and the user's terminal is put raw for the run
// and restored on every way out that can be caught.
#pragma once

#include <string>

#include "nmeasim/options.h"

namespace nmeasim {

// Runs what the options ask for; returns the exit status. Throws SystemError
// when a device or file fails.
int RunSession(const Options& options);

}  // namespace nmeasim
