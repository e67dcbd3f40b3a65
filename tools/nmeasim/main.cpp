// nmeasim: plays a GPS receiver on a serial line (see nmeasim --help).
#include <cstdio>
#include <string>
#include <vector>

#include "nmeasim/options.h"
#include "nmeasim/pty.h"
#include "nmeasim/session.h"

int main(int argc, char** argv) {
  if (!nmeasim::OpenStandardDescriptors()) return 1;
  nmeasim::Options options;
  try {
    options = nmeasim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const nmeasim::UsageError& e) {
    std::fprintf(stderr, "nmeasim: %s\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(nmeasim::HelpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", nmeasim::VersionText().c_str());
    return 0;
  }
  try {
    return nmeasim::RunSession(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nmeasim: %s\n", e.what());
    return 1;
  }
}
