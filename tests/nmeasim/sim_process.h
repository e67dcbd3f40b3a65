// Starting the nmeasim program from the tests: to its end with pipes, in the
// background with its standard output on a pipe, or on a pseudo-terminal
// that the test drives like a user's terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace nmeasim_test {

// The program under test: build/nmeasim.
std::filesystem::path SimulatorPath();
// The monitor, when this build makes it.
std::optional<std::filesystem::path> MonitorPath();

struct Finished {
  int status = -1;  // exit status, 128+N for signal N, -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs the program with args to its end (killed after timeout); with
// stdoutClosed, its standard output is closed (">&-") and out stays empty.
Finished RunToEnd(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                  bool stdoutClosed = false);

// A pseudo-terminal pair held by the test.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Bytes read from fd until timeout, each chunk with the time it came.
struct Arrival {
  std::chrono::steady_clock::time_point when;
  std::string bytes;
};
std::vector<Arrival> ReadFor(int fd, std::chrono::milliseconds duration);

// A process started in the background; killed (SIGKILL) when the object goes
// if it is still running.
class Background {
 public:
  // With a terminal: the program runs on the slave of a new pseudo-terminal
  // as its controlling terminal (stdin, stdout, stderr), with the given
  // window size, in folder dir. Without: stdout is a pipe, stderr inherited.
  Background(const std::vector<std::string>& args, bool terminal,
             const std::filesystem::path& dir = {}, unsigned short rows = 25,
             unsigned short cols = 80);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  int terminalSlave() const { return slave_; }

  // Reads output until it holds text (true), or until the program has ended
  // and its output is read, or timeout (false).
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout);
  // Whether the program still runs.
  bool Running();
  // All output read so far.
  const std::string& output() const { return output_; }
  // Types bytes on the terminal.
  void Type(const std::string& bytes);
  // Types as much of bytes as the terminal takes within timeout, reading
  // the output meanwhile; returns how many bytes were typed.
  std::size_t TypeFor(const std::string& bytes, std::chrono::milliseconds timeout);
  // Changes the terminal's window size.
  void Resize(unsigned short rows, unsigned short cols);
  // Waits for the end; exit status (128+N for signal N), -1 on timeout.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int fd_ = -1;     // pty master or the stdout pipe
  int slave_ = -1;  // the pty slave, kept by the test (terminal mode)
  std::string output_;
  // Reaps the program when it has ended; returns whether it has.
  bool Reap();

  bool reaped_ = false;
  int status_ = -1;     // once reaped
  bool ended_ = false;  // the output reached its end
};

// An executable shell script named fake-monitor in dir.
std::filesystem::path WriteScript(const testing_support::TempDir& dir, const char* text);

// Expects a terminal's settings to be those of a fresh pseudo-terminal (the
// test's terminal before the program put it raw).
void ExpectRestored(int slave);

}  // namespace nmeasim_test
