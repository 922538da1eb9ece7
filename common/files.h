// Home-folder files: where they live, how they are read, and the one safe way they are written.
//
// Every file Tavrix keeps in the home folder is replaced whole: the new text goes to a sibling
// named like the target with ".tmp" appended, is flushed to disk, and is then renamed over the
// target, so a reader (or a crash) sees either the old content or the new one, never a torn file.
// Read-modify-write cycles of one file are serialised with `lock_file`, both between threads and
// between processes (the window and the browser server, or the app started twice, on one home).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix::common {

namespace fs = std::filesystem;

// The user's home folder: HOME (USERPROFILE on Windows), else the current folder.
fs::path home_dir();

// A file of that name in the home folder.
fs::path home_file(std::string_view name);

// Writes `text` to `path` through "<path>.tmp", fsync and rename. Throws std::system_error on
// failure, leaving the previous content of `path` in place.
void atomic_write(const fs::path& path, std::string_view text);

// The whole content of a file; std::nullopt when it is missing or unreadable.
std::optional<std::string> read_text_file(const fs::path& path);

// True when something exists at `path`, or when that cannot be found out (no permission on the
// folder, a disk error). A file that read_text_file could not read and that this calls present
// is unreadable, not missing, and must not be replaced as if it were empty.
bool file_present(const fs::path& path);

// Held for one read-modify-write cycle of a file. Inside the process it is a mutex per file
// (paths are compared after making them absolute, so two spellings share one lock); between
// processes it is an advisory lock (flock) on the sibling "<path>.lock", which is created when
// missing and left in place. When that sibling cannot be opened (a read-only folder) only the
// in-process lock is held; the write that follows fails on its own.
class FileLock {
  public:
    FileLock(std::unique_lock<std::mutex> local, int fd) : local_(std::move(local)), fd_(fd) {}
    FileLock(FileLock&& other) noexcept
        : local_(std::move(other.local_)), fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    std::unique_lock<std::mutex> local_;
    int fd_ = -1;
};

// Waits until no other thread or process holds the lock of `path`, then takes it.
[[nodiscard]] FileLock lock_file(const fs::path& path);

}  // namespace tavrix::common
