/*
 * Locates the captures, the programs and their emulator from environment variables with build
 * defaults, and supplies the commands, files and sentences that tests use. SampleFiles and
 * SampleTable both start from SamplesDir, so absent captures give empty results instead of errors.
 * ProgramCommand puts the emulator's words before the program's path, in the word list form that
 * ShellCommand quotes. ReadFile and WriteFile throw when a file can't be opened, so that isn't
 * mistaken for empty data.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// The environment's value of `name`, or the build's default.
const char* Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::optional<std::filesystem::path> SamplesDir() {
  const char* dir = Setting("NMEAWATCH_SAMPLES_DIR", NMEAWATCH_DEFAULT_SAMPLES_DIR);
  if (*dir == '\0') return std::nullopt;
  std::error_code ec;
  // The error code overload keeps a missing or inaccessible path from throwing; it counts as
  // absent.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return std::filesystem::path(dir);
}

std::vector<std::filesystem::path> SampleFiles() {
  std::vector<std::filesystem::path> files;
  if (auto dir = SamplesDir()) {
    for (const auto& entry : std::filesystem::directory_iterator(*dir))
      if (entry.path().extension() == ".nmea") files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::map<std::string, SampleCounts> SampleTable() {
  std::map<std::string, SampleCounts> table;
  const auto dir = SamplesDir();
  if (!dir) return table;
  std::ifstream in(*dir / "SOURCES.md");
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    // Each "## " heading switches the section on or off, so tables under other headings are
    // ignored.
    if (line.rfind("## ", 0) == 0)
      inSection = line.find("What the monitor does") != std::string::npos;
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    // | `file` | verified | errors | shown | logged | other |
    std::vector<std::string> cells;
    // Dropping the leading bar makes the file name cell 0 and the counts cells 1 to 4. For "|
    // `a.nmea` | 5 | 1 | 3 | 2 |" the entry a.nmea gets 5, 1, 3, 2; stoi skips the blanks before
    // each number and throws if none follows.
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 5) continue;
    const auto open = cells[0].find('`'), close = cells[0].rfind('`');
    table[cells[0].substr(open + 1, close - open - 1)] = {std::stoi(cells[1]), std::stoi(cells[2]),
                                                          std::stoi(cells[3]), std::stoi(cells[4])};
  }
  return table;
}

std::filesystem::path BinaryDir() {
  return Setting("NMEAWATCH_BINARY_DIR", NMEAWATCH_DEFAULT_BINARY_DIR);
}

std::vector<std::string> Emulator() {
  std::vector<std::string> words;
  std::istringstream in(Setting("NMEAWATCH_EMULATOR", ""));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> ProgramCommand(const std::filesystem::path& program) {
  std::vector<std::string> command = Emulator();
  command.push_back(program.string());
  return command;
}

std::string ShellCommand(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    command += '\'';
    // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += '\'';
  }
  return command;
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps CR LF pairs as they are on every platform, which matters for captures
  // compared byte by byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a name made of the process and a counter, created only if new.
  static unsigned counter = 0;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ =
        base / ("nmeawatch-test-" + std::to_string(::_getpid()) + "-" + std::to_string(++counter));
    // False means the name already exists, so the loop tries the next counter value; other
    // failures throw.
    if (std::filesystem::create_directory(path_)) return;
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "nmeawatch-test-XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the folder, so it needs the string's own
  // writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made the folder read-only; give it back before removing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  // Errors go to ec and are ignored, since an exception leaving a destructor would end the test
  // program.
  std::filesystem::remove_all(path_, ec);
}

std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  // The XOR of bytes never exceeds 0xFF, so two digits suffice and the tail fits its buffer. The
  // body "AB" gives "$AB*03" and CR LF.
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

}  // namespace testing_support
