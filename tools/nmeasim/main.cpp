// nmeasim: plays a GPS receiver on a serial line (see nmeasim --help).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nmeasim/options.h"
#include "nmeasim/pty.h"
#include "nmeasim/session.h"

namespace {

// Whether the program was started with standard output closed (">&-").
// OpenStandardDescriptors puts /dev/null there, where whatever is meant for
// standard output would vanish without an error.
bool StandardOutputClosed() {
  return fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF;
}

int StandardOutputFailed(int error) {
  std::fprintf(stderr, "nmeasim: cannot write to standard output: %s\n", std::strerror(error));
  return 1;
}

// Writes text to standard output; the exit status.
int Print(const std::string& text, bool closed) {
  if (closed) return StandardOutputFailed(EBADF);
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
    return StandardOutputFailed(errno);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdoutClosed = StandardOutputClosed();
  if (!nmeasim::OpenStandardDescriptors()) return 1;
  nmeasim::Options options;
  try {
    options = nmeasim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const nmeasim::UsageError& e) {
    std::fprintf(stderr, "nmeasim: %s\n", e.what());
    return 2;
  }
  if (options.help) return Print(nmeasim::HelpText(), stdoutClosed);
  if (options.version) return Print(nmeasim::VersionText() + "\n", stdoutClosed);
  // The stream would go nowhere.
  if (stdoutClosed && options.device && *options.device == "-") return StandardOutputFailed(EBADF);
  try {
    return nmeasim::RunSession(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nmeasim: %s\n", e.what());
    return 1;
  }
}
