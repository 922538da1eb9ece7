/*
 * Finds free names for exports under the `_sorted` folder and puts finished files on disk. A name
 * is chosen first; the content then goes to a hidden temporary file beside the target, which is
 * renamed once complete, so a failed write leaves no half-written file under the final name.
 * Folder and write failures detected here become ExportError with the path and the system's
 * reason. No state is kept between calls: a chosen name counts as taken only once something exists
 * under it.
 */
#include "exports/exports_private.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tavrix::exports {
namespace {

std::string reason_of(int err) {
    return std::generic_category().message(err);
}

[[noreturn]] void fail_write(const fs::path& path, const std::string& reason) {
    throw ExportError("Файлът не можа да се запише: " + path.string() + " (" + reason + ")");
}

void make_folder(const fs::path& folder) {
    // A bare file name has an empty parent path, meaning the current folder, so there is nothing
    // to create.
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        throw ExportError("Папката не можа да се създаде: " + folder.string() + " (" +
                          (ec ? ec.message() : reason_of(ENOTDIR)) + ")");
    }
}

// The hidden sibling an export is written to before it takes its name.
fs::path temp_sibling(const fs::path& path) {
    // Staying in the target's folder keeps the later rename within one file system; "a.xls" gives
    // ".a.xls.tmp".
    return path.parent_path() / ("." + path.filename().string() + ".tmp");
}

// The first name `folder`/_sorted/<base>_<stamp><ending> that nothing holds yet, with "_2", "_3",
// ... before the ending when it is taken. Creates `_sorted` (and parents) first.
fs::path free_name(const fs::path& folder, std::string_view base, Clock::time_point now,
                   const std::string& ending) {
    const fs::path sorted = folder / run::SORTED_DIR;
    make_folder(sorted);
    const std::string stem = std::string(base) + "_" + _export_stamp(now);
    fs::path candidate = sorted / (stem + ending);
    for (int n = 2;; ++n) {
        std::error_code ec;
        // The link itself is tested, not its target, so a dangling symbolic link also counts as
        // taken.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
        candidate = sorted / (stem + "_" + std::to_string(n) + ending);
    }
}

}  // namespace

void write_export_file(const fs::path& path, const std::function<void(const fs::path&)>& write) {
    make_folder(path.parent_path());
    const fs::path tmp = temp_sibling(path);
    try {
        write(tmp);
        std::error_code ec;
        fs::rename(tmp, path, ec);
        if (ec) fail_write(path, ec.message());
    } catch (...) {
        // The error-code overload keeps a failed removal from replacing the exception being passed
        // on.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw;
    }
}

void write_export_bytes(const fs::path& path, std::string_view bytes) {
    write_export_file(path, [&](const fs::path& tmp) {
        std::FILE* file = std::fopen(tmp.string().c_str(), "wb");
        if (file == nullptr) fail_write(path, reason_of(errno));
        bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The first failure's errno is saved here because the close below runs in every case and
        // may change it.
        int err = ok ? 0 : errno;
        if (ok && std::fflush(file) != 0) ok = false, err = errno;
#ifndef _WIN32
        // Data reaches the device before the rename gives it the final name.
        if (ok && ::fsync(fileno(file)) != 0) ok = false, err = errno;
#endif
        if (std::fclose(file) != 0 && ok) ok = false, err = errno;
        if (!ok) fail_write(path, reason_of(err ? err : EIO));
    });
}

std::tm _local_time(Clock::time_point now) {
    const std::time_t t = Clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

std::string _export_stamp(Clock::time_point now) {
    const std::tm local = _local_time(now);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M-%S", &local);
    return buf;
}

fs::path _export_folder(const fs::path& folder, std::string_view base, Clock::time_point now) {
    return free_name(folder, base, now, "");
}

fs::path _export_path(const fs::path& folder, std::string_view base, std::string_view ext,
                      Clock::time_point now) {
    return free_name(folder, base, now, "." + std::string(ext));
}

}  // namespace tavrix::exports
