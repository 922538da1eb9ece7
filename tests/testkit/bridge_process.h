// Child processes for black-box tests of the executables: run one to completion with given
// standard input, or keep one running (a server) and read its first output line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::testing {

// The folder holding the test executable, which is also where the build puts tavrix,
// tavrix-bridge and tavrix-serve.
std::filesystem::path build_dir();

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal or not started
    std::string out;
    std::string err;
};

// Runs argv[0] with `input` on standard input and waits for it (killed after `limit`).
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const EnvChanges& env = {},
                          std::chrono::seconds limit = std::chrono::seconds(120));

// A running child whose standard output is read line by line; SIGTERM on destruction.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output; std::nullopt at end of output or after `limit`.
    std::optional<std::string> read_line(std::chrono::seconds limit = std::chrono::seconds(30));
    // Sends SIGTERM and waits; answers the exit code (-1 when ended by a signal).
    int terminate();
    // Ends the child at once with SIGKILL (a crash, a machine that went away) and waits.
    int kill_now();

  private:
    int end_with(int signal);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
    std::optional<int> exit_code_;
};

}  // namespace tavrix::testing
