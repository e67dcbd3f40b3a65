// Helpers shared by the tests: the sample captures, temporary folders, files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Texts of the monitor by which the tests know where it is: the port prompt
// (row 15, column 30) and the start of the waiting line (row 22, column 42).
inline constexpr std::string_view kPortPrompt = "Quale porta com usi ";
inline constexpr std::string_view kWaitingLine = "Wait for receive GPS data on ";

// The folder of real receiver captures, when it is there: NMEAWATCH_SAMPLES_DIR,
// or the folder the build was configured with.
std::optional<std::filesystem::path> SamplesDir();
// The .nmea files in it, sorted; empty when the folder is absent.
std::vector<std::filesystem::path> SampleFiles();
// Skips the calling test, saying why, when the captures are absent.
#define NMEAWATCH_REQUIRE_SAMPLES()                                                         \
  do {                                                                                      \
    if (!::testing_support::SamplesDir())                                                   \
      GTEST_SKIP() << "sample captures not found (set NMEAWATCH_SAMPLES_DIR to the folder " \
                      "of .nmea captures)";                                                 \
  } while (0)

// A row of the table "What the monitor does with each file" in the captures'
// SOURCES.md: what a correct monitor does with the whole file as one stream.
struct SampleCounts {
  int verified = 0;        // checksum OK
  int transferErrors = 0;  // checksum or framing errors
  int shown = 0;           // verified GPRMC sentences
  int logged = 0;          // records appended (status A, saving on)
};
// The table by file name; empty when the captures are absent.
std::map<std::string, SampleCounts> SampleTable();

// The build folder, where the programs are (NMEAWATCH_BINARY_DIR overrides it).
std::filesystem::path BinaryDir();
// What runs the programs of that build here, as the words put before a
// program's path: NMEAWATCH_EMULATOR, split at blanks ("qemu-aarch64" when
// NMEAWATCH_BINARY_DIR names a build for arm64); empty when the programs run
// as they are.
std::vector<std::string> Emulator();
// The command that runs `program` of that build: Emulator(), then the path.
std::vector<std::string> ProgramCommand(const std::filesystem::path& program);
// The words as one shell command, each in single quotes.
std::string ShellCommand(const std::vector<std::string>& words);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "$" + body + "*" + checksum + "\r\n", with the checksum computed here
// independently of the program's own code.
std::string Sentence(const std::string& body);

}  // namespace testing_support
