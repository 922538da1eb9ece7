// Home-folder files: where they live, how they are read, and the one safe way they are written.
//
// Every file Tavrix keeps in the home folder is replaced whole: the new text goes to a sibling
// named like the target with ".tmp" appended, is flushed to disk, and is then renamed over the
// target, so a reader (or a crash) sees either the old content or the new one, never a torn file.
// Read-modify-write cycles of one file are serialised inside the process with `lock_file`.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// A lock that serialises read-modify-write cycles of one file within this process. Paths are
// compared after making them absolute, so two spellings of the same file share one lock.
std::unique_lock<std::mutex> lock_file(const fs::path& path);

}  // namespace tavrix::common
