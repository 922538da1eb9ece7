// 10,000 documents written as the accounting table in each container (CSV, XLSX, XLS) and as the
// custom export: the best time of three rounds, and the peak resident memory of each writer
// above the memory the rows themselves take (measured in a child process of its own).
#include "exports/exports_private.h"
#include "testkit/export_rows.h"
#include "testkit/temp_home.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrix;

namespace {

constexpr std::size_t ROWS = 10000;
constexpr int ROUNDS = 3;

// Resident memory now and its peak since the last reset, in MiB (Linux).
double status_mib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            std::size_t i = std::string_view(key).size();
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            double kib = -1;
            std::from_chars(line.data() + i, line.data() + line.size(), kib);
            return kib / 1024.0;
        }
    }
    return -1;
}

// Runs `fn` in a child process and answers how far its resident memory rose above what it
// started with (the rows, shared with this process), in MiB; -1 when the child failed.
double child_peak_mib(const std::function<void()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child inherits the parent's high-water mark; start it afresh from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double start = status_mib("VmRSS:");
        fn();
        const double rise = status_mib("VmHWM:") - start;
        ssize_t ignored = ::write(fds[1], &rise, sizeof rise);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    double rise = -1;
    if (::read(fds[0], &rise, sizeof rise) != sizeof rise) rise = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return rise;
}

}  // namespace

int main() {
    const fs::path dir = testing::make_temp_dir("tavrix_exports_bench");
    // Random documents without duplicates and pro-formas, so that every one is written.
    std::vector<run::FileResult> run;
    for (auto& r : testing::export_random_run(ROWS * 2, 1, 24)) {
        if (run.size() < ROWS && exports::_exportable(r) && !r.fields.date.empty() &&
            r.fields.amount_total) {
            run.push_back(std::move(r));
        }
    }
    exports::ExportContext ctx;
    ctx.client = testing::EXPORT_CLIENT;

    struct Writer {
        const char* name;
        std::function<exports::Written(const fs::path&)> write;
    };
    const Writer writers[] = {
        {"csv", [&](const fs::path& p) { return exports::export_accounting_csv(run, p, ctx); }},
        {"xlsx", [&](const fs::path& p) { return exports::export_excel(run, p, ctx); }},
        {"xls", [&](const fs::path& p) { return exports::export_excel_xls(run, p, ctx); }},
        {"custom",
         [&](const fs::path& p) {
             return exports::export_custom(run, p, ctx, common::Json::object());
         }},
    };
    std::printf("%zu documents (random names, amounts of both signs)\n", run.size());
    // Peaks first, each in a fresh child, before this process has heap to spare from a writer.
    double peaks[std::size(writers)];
    for (std::size_t i = 0; i < std::size(writers); ++i) {
        peaks[i] = child_peak_mib(
            [&] { writers[i].write(dir / (std::string("peak.") + writers[i].name)); });
    }
    for (const auto& w : writers) {
        double best = 1e9;
        std::size_t written = 0;
        std::uintmax_t bytes = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const fs::path path = dir / (std::string("out.") + w.name);
            const auto start = std::chrono::steady_clock::now();
            written = w.write(path).written;
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, s);
            bytes = fs::file_size(path);
        }
        const double peak = peaks[&w - writers];
        std::printf("%-7s %6zu rows  %8.1f ms  peak +%6.1f MiB  file %7.1f KiB\n", w.name, written,
                    best * 1000, peak, static_cast<double>(bytes) / 1024.0);
    }
    fs::remove_all(dir);
    return 0;
}
