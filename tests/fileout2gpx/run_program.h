// Running a program of the build, or a tool of the system, as a child with
// its standard streams in files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fileout2gpx_test {

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` in `folder`, feeding `input` on standard input.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& folder, const std::string& input = "");

// The fileout2gpx of the build folder.
std::string Fileout2gpx();

// The full path of a tool on PATH, or nullopt when it is not installed.
std::optional<std::string> FindTool(const std::string& name);

}  // namespace fileout2gpx_test
