// The POSIX names the program uses, on Windows (MinGW-w64): descriptors of
// the C runtime, not inherited by child processes, and every one of them in
// binary mode (UseBinaryMode, called first thing), so that the output holds
// the same bytes as on Linux, line feeds without carriage returns. Nothing
// on other systems.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif

namespace fileout2gpx {

inline void UseBinaryMode() {
  _fmode = _O_BINARY;
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
}

}  // namespace fileout2gpx
#endif
