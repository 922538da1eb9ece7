/*
 * Finds files under the home directory, reads them whole, replaces them in one step and serialises
 * their writers. A replacement goes to a temporary file that is renamed over the target, so a
 * reader sees the old or the new text and never a part. The temporary name is the same for every
 * writer of a path, so writers must take turns, which lock_file provides.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

namespace tavrix::common {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void write_all(int fd, std::string_view text, const std::string& what) {
    const char* p = text.data();
    size_t left = text.size();
    // write may take only part of the text, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(what);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

fs::path home_dir() {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    // An empty variable counts as unset.
    if (home && *home) return fs::path(home);
    return fs::current_path();
}

fs::path home_file(std::string_view name) {
    return home_dir() / fs::path(std::string(name));
}

void atomic_write(const fs::path& path, std::string_view text) {
    const fs::path tmp = fs::path(path.string() + ".tmp");
    const std::string what = "write " + tmp.string();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno(what);
    try {
        write_all(fd, text, what);
        // The data must reach the disk before the rename, or a crash could leave the new name on
        // incomplete contents.
        if (::fsync(fd) != 0) throw_errno(what);
    } catch (...) {
        ::close(fd);
        // The exception already carries errno, so the close above cannot change the reported
        // cause.
        throw;
    }
    if (::close(fd) != 0) throw_errno(what);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw_errno("rename " + path.string());
    // Make the rename itself durable; a failure here leaves a correct file and is not reported.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::optional<std::string> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    // An empty file gives an empty string, not std::nullopt.
    return std::move(ss).str();
}

bool file_present(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    // Only a missing path counts as absent; another error, such as denied access, answers true.
    // Links are not followed, so a dangling one is present.
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return fs::exists(st);
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

// Takes a mutex against other threads, then a file lock against other processes. If the file lock
// cannot be had, fd is -1 and the mutex alone protects. A thread must not lock a path it already
// holds.
FileLock lock_file(const fs::path& path) {
    // The registry only ever grows by one small entry per distinct file the process writes.
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    fs::path key = fs::absolute(path, ec);
    if (ec) key = path;
    std::mutex* m = nullptr;
    {
        std::lock_guard guard(registry_mutex);
        auto& slot = registry[key.lexically_normal().string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        // Entries are never erased, so the pointer stays valid after registry_mutex is released.
        // Waiting happens outside that mutex, so one busy file does not hold up the others.
        m = slot.get();
    }
    std::unique_lock<std::mutex> local(*m);
    // A separate file carries the lock because atomic_write replaces the target, and a lock on the
    // target would stay with the old file.
    const fs::path lock_path = fs::path(path.string() + ".lock");
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    return FileLock(std::move(local), fd);
}

}  // namespace tavrix::common
