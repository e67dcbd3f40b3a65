/*
 * Starts a child process with fork and execve, its standard streams tied to files in a working
 * folder, then waits for it and returns how it ended and what it wrote. StartProgram hands back
 * the pid and file paths that FinishProgram needs to reap the child, read the files and delete
 * them. The file names are fixed, so a folder can hold one uncollected child at a time. The
 * remaining functions locate executables and read the environment.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"

extern char** environ;

namespace fileout2gpx_test {

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& folder, const std::string& input,
                            const ChildSetup& setup) {
  StartedProgram started;
  started.in = folder / ".stdin";
  started.out = folder / ".stdout";
  started.err = folder / ".stderr";
  testing_support::WriteFile(started.in, input);

  // Everything the child needs is made before fork: after it, only system calls.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These point into argv's strings, so argv must not change from here on; execve needs the
  // closing null.
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const std::string in = started.in.string(), out = started.out.string(),
                    err = started.err.string(), dir = folder.string();
  bool keep[3] = {true, true, true};
  // Entries index keep, so they must be 0, 1 or 2.
  for (int fd : setup.closed) keep[fd] = false;

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + program);
  if (pid == 0) {
    const auto place = [](int fd, int target) {
      if (fd < 0) ::_exit(127);
      // If the parent ran with this stream closed, open may return the target number itself;
      // closing it then would lose the stream.
      if (fd != target) {
        ::dup2(fd, target);
        ::close(fd);
      }
    };
    if (setup.standardInput >= 0) {
      ::dup2(setup.standardInput, STDIN_FILENO);
    } else {
      place(::open(in.c_str(), O_RDONLY), STDIN_FILENO);
    }
    if (setup.standardOutput >= 0) {
      ::dup2(setup.standardOutput, STDOUT_FILENO);
    } else {
      place(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    }
    if (setup.standardError >= 0) {
      ::dup2(setup.standardError, STDERR_FILENO);
    } else {
      place(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    }
    for (int fd = 0; fd < 3; ++fd)
      if (!keep[fd]) ::close(fd);
    // Set after the redirections: with a limit of 3, an open that needs descriptor 3 would fail.
    if (setup.maxOpenFiles) {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = *setup.maxOpenFiles;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    }
    if (setup.maxFileSize) {
      // Writing past the limit then fails with EFBIG, as on a full disk, or
      // raises SIGXFSZ, whose default action ends the program.
      ::signal(SIGXFSZ, setup.fileSizeSignal ? SIG_DFL : SIG_IGN);
      // The limit also covers the captured .stdout and .stderr files.
      const rlimit limit{*setup.maxFileSize, *setup.maxFileSize};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Comes after the opens, whose paths may be relative to the parent's directory. A relative
    // program path is resolved from the new one, and execve does not search PATH.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(pointers[0], pointers.data(), environ);
    ::_exit(127);
  }
  started.pid = pid;
  return started;
}

ProgramResult FinishProgram(const StartedProgram& started) {
  int wstatus = 0;
  while (waitpid(started.pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for a child");
  }
  ProgramResult result;
  // Exit code 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9. Status
  // 127 can also mean that the setup or execve failed.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  // The file is not created when the caller supplied a descriptor for the stream.
  if (std::filesystem::exists(started.out)) result.out = testing_support::ReadFile(started.out);
  if (std::filesystem::exists(started.err)) result.err = testing_support::ReadFile(started.err);
  std::filesystem::remove(started.in);
  std::filesystem::remove(started.out);
  std::filesystem::remove(started.err);
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& folder, const std::string& input,
                         const ChildSetup& setup) {
  return FinishProgram(StartProgram(program, arguments, folder, input, setup));
}

std::string Fileout2gpx() {
  return (testing_support::BinaryDir() / "fileout2gpx").string();
}

std::optional<std::string> FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // Equality matters for a trailing colon: "/bin:" leaves start at 5, the size, which yields one
  // last empty entry and ends the loop.
  while (start <= dirs.size()) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  // Unset, empty and "false" mean no; any other value, even "0", means yes.
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

}  // namespace fileout2gpx_test
