/*
 * Starts other programs for the tests, either run to the end in one call or kept alive and
 * controlled. run_process feeds and collects through files under a time limit, while ChildProcess
 * reads the output line by line through a pipe and ends the program by signal. Both go through the
 * same fork and exec step and turn the wait status into an exit code the same way. A ChildProcess
 * stores its exit code once the child is reaped, and from then on sends no more signals.
 */
#include "testkit/bridge_process.h"

#include "testkit/temp_home.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tavrix::testing {
namespace {

// Variables named in changes are left out of the copy first and then added with their new value,
// so no name appears twice. One without a value is thereby removed: DISPLAY set to nullopt is
// absent in the child.
std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (!changes.contains(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// The pointers lead into the strings of items, which must stay alive and unchanged until execve.
// The closing null is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// Forks and execs with the given descriptors as standard input, output and error.
pid_t spawn(const std::vector<std::string>& argv, const EnvChanges& changes, int in_fd, int out_fd,
            int err_fd) {
    // Everything that allocates is done before the fork: in a child forked from a threaded process
    // only async-signal-safe calls are allowed. execve does not search PATH, so argv[0] must be a
    // path. If it fails, the child exits with 127, as a shell would report.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(changes);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        ::execve(c_args[0], c_args.data(), c_env.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// A child ended by a signal has no exit code and gives -1.
int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::filesystem::path build_dir() {
    // Resolves to the folder of the running test binary, so the programs under test must be built
    // next to it.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const EnvChanges& env, std::chrono::seconds limit) {
    // Output goes to files, not pipes, so the child can write any amount without blocking while
    // this side merely waits.
    const auto dir = make_temp_dir("tavrix_proc");
    write_file(dir / "in", input);
    const int in_fd = ::open((dir / "in").c_str(), O_RDONLY);
    const int out_fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProcessResult result;
    const pid_t pid = spawn(argv, env, in_fd, out_fd, err_fd);
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Past the limit the child is killed and reaped, so the exit code is normally -1, and what
        // it wrote until then is still returned.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.exit_code = exit_code_of(status);
    result.out = read_file(dir / "out");
    result.err = read_file(dir / "err");
    std::filesystem::remove_all(dir);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const int null_in = ::open("/dev/null", O_RDONLY);
    // The child shares the test's standard error, and its input is at its end from the start. The
    // write end of the pipe must be closed here afterwards, or read_line would never see the end
    // of the output.
    pid_ = spawn(argv, env, null_in, pipe_fds[1], STDERR_FILENO);
    ::close(null_in);
    ::close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    // The child is ended before the pipe is closed, so it does not write into a pipe without a
    // reader.
    terminate();
    if (out_fd_ >= 0) ::close(out_fd_);
}

// Bytes after the newline stay in buffer_ for the next call. A timeout, the end of output and a
// read error all give nullopt, and an unfinished line remains buffered.
std::optional<std::string> ChildProcess::read_line(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        // Worked out again in each round, so the limit covers the whole call and not each wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{out_fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[4096];
        const auto n = ::read(out_fd_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

int ChildProcess::terminate() {
    return end_with(SIGTERM);
}

int ChildProcess::kill_now() {
    return end_with(SIGKILL);
}

int ChildProcess::end_with(int signal) {
    // After reaping, the system may give the pid to another process, so a repeated call returns
    // the stored code instead of signalling again.
    if (exit_code_) return *exit_code_;
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    // Waits without a limit: a child that ignores SIGTERM would hold up the caller.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = exit_code_of(status);
    return *exit_code_;
}

}  // namespace tavrix::testing
