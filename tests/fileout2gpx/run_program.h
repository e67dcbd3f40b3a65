// Running a program of the build, or a tool of the system, as a child with
// its standard streams in files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fileout2gpx_test {

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;  // empty when ChildSetup gave standard output
  std::string err;
};

// How the child starts, beyond its arguments.
struct ChildSetup {
  std::vector<int> closed;             // standard descriptors left closed in the child
  std::optional<rlim_t> maxOpenFiles;  // its RLIMIT_NOFILE
  int standardInput = -1;              // a descriptor to use as its standard input instead
  int standardOutput = -1;             // a descriptor to use as its standard output instead
  int standardError = -1;              // a descriptor to use as its standard error instead
  std::optional<rlim_t> maxFileSize;   // its RLIMIT_FSIZE, with SIGXFSZ ignored: a full disk
  bool fileSizeSignal = false;         // with maxFileSize: SIGXFSZ left to end the program
};
// A child never leaves a core file (in the test's folder) when a signal ends it.

// A child started by StartProgram, until FinishProgram collects it.
struct StartedProgram {
  pid_t pid = -1;
  std::filesystem::path in, out, err;
};

// Runs `program` with `arguments` in `folder`, feeding `input` on standard input.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& folder, const std::string& input = "",
                         const ChildSetup& setup = {});

// The same in two steps, for tests that act while the program runs.
StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& folder, const std::string& input,
                            const ChildSetup& setup);
ProgramResult FinishProgram(const StartedProgram& started);

// The fileout2gpx of the build folder.
std::string Fileout2gpx();

// The full path of a tool on PATH, or nullopt when it is not installed.
std::optional<std::string> FindTool(const std::string& name);

// True under continuous integration, whose machines install every package of
// scripts/packages: a missing tool is a fault there, not a reason to skip.
bool UnderCi();

}  // namespace fileout2gpx_test

// Declares `variable`, the path of `name`; skips the test where the tool is
// missing, or fails it under CI. `package` is the Debian package to install.
#define FILEOUT2GPX_REQUIRE_TOOL(variable, name, package)                              \
  const std::optional<std::string> variable = ::fileout2gpx_test::FindTool(name);      \
  if (!variable) {                                                                     \
    if (::fileout2gpx_test::UnderCi()) FAIL() << name " is missing: install " package; \
    GTEST_SKIP() << name " is not installed (Debian package " package ")";             \
  }

namespace fileout2gpx_test {}  // namespace fileout2gpx_test
