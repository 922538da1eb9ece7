// A warm folder run: 2,000 documents of 100 KB, every one already in the read cache, against the
// floor of simply hashing the same files. Prints time per document, the ratio and peak memory.
#include "common/hash.h"
#include "run/run_private.h"
#include "stores/stores.h"
#include "testkit/temp_home.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace tavrix;

namespace {

constexpr int DOCS = 2000;
// With 2,000 documents this makes 204,800,000 bytes to hash in a round, about 195 MiB.
constexpr std::size_t DOC_BYTES = 100 * 1024;
constexpr int ROUNDS = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory since the last reset, in MiB (Linux).
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// Writing 5 sets the kernel's high-water mark back to the present resident size. Without it
// peak_mib would still show the peak of the cold run.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

// A cold run with a counting reader fills the read cache, then each round times hashing, listing,
// cache loading and a warm run in turn. The best time of each is kept on its own, so the printed
// ratio may pair figures from different rounds.
int main() {
    testing::TempHome home;
    const fs::path folder = testing::make_temp_dir("tavrix-bench-run");
    std::mt19937_64 rng(42);
    std::string bytes(DOC_BYTES, '\0');
    for (int i = 0; i < DOCS; ++i) {
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        const fs::path p = folder / ("client" + std::to_string(i % 20)) /
                           ("invoice_" + std::to_string(i) + ".pdf");
        testing::write_file(p, bytes);
    }

    // This counter proves where results came from: it must reach 2,000 in the cold run and stay at
    // 0 in a warm one.
    int reads = 0;
    const run::Reader reader = [&](const fs::path& p) {
        ++reads;
        run::ReadResult r;
        r.fields.supplier = "Доставчик " + std::to_string(reads % 150) + " ООД";
        r.fields.invoice_number = p.stem().string();
        // The month runs from 1 to 9, so the fixed zero before it holds: read 8 gives 2026-09-15
        // and read 9 gives 2026-01-15.
        r.fields.date = "2026-0" + std::to_string(1 + reads % 9) + "-15";
        r.fields.amount_total = 100.0 + reads;
        r.fields.vat = 20.0;
        r.fields.doc_type = "invoice";
        r.fields.confidence = 0.9;
        return r;
    };
    const auto cold = run::process_folder(folder, run::TEMPLATES[0].value, "month", false, reader);
    // The rounds mean nothing unless the cache was filled by exactly one read per document, so the
    // program stops here otherwise.
    if (cold.total() != DOCS || reads != DOCS) {
        std::fprintf(stderr, "cold run read %d of %zu documents\n", reads, cold.total());
        return 1;
    }

    double hash_best = 1e9, run_best = 1e9, list_best = 1e9, cache_best = 1e9, peak = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        std::size_t hashed = 0;
        // Counting the hashes that have a value lets the check below reject a round in which a
        // file could not be read.
        for (const auto& r : cold.results)
            hashed += common::md5_file(r.src).has_value();
        hash_best = std::min(hash_best, seconds_since(start));
        if (hashed != DOCS) return 1;

        // The two fixed costs of a run besides hashing: the walk and loading the read cache.
        start = std::chrono::steady_clock::now();
        const auto listed = run::_list_documents(folder);
        list_best = std::min(list_best, seconds_since(start));
        start = std::chrono::steady_clock::now();
        const auto cache = stores::_load_cache();
        cache_best = std::min(cache_best, seconds_since(start));
        // The cache must hold as many entries as there are documents, or the loading time would be
        // that of another amount of work.
        if (listed.size() != DOCS || cache.size() != DOCS) return 1;

        // The cold run left the counter at 2,000, so it is cleared before the warm run is judged
        // by it.
        reads = 0;
        reset_peak();
        start = std::chrono::steady_clock::now();
        const auto warm =
            run::process_folder(folder, run::TEMPLATES[0].value, "month", false, reader);
        run_best = std::min(run_best, seconds_since(start));
        // Times keep the smallest round, memory keeps the largest.
        peak = std::max(peak, peak_mib());
        if (warm.total() != DOCS || reads != 0) {
            std::fprintf(stderr, "warm run read %d documents\n", reads);
            return 1;
        }
    }

    std::printf("documents: %d x %zu KB, best of %d\n", DOCS, DOC_BYTES / 1024, ROUNDS);
    // Seconds over documents times a million: 0.4 s for 2,000 documents prints as 200.0 us/doc.
    std::printf("hash only (floor): %.3f s, %.1f us/doc\n", hash_best, hash_best / DOCS * 1e6);
    std::printf("warm folder run:   %.3f s, %.1f us/doc\n", run_best, run_best / DOCS * 1e6);
    std::printf("  of which listing %.1f ms, loading the read cache %.1f ms\n", list_best * 1e3,
                cache_best * 1e3);
    std::printf("ratio run/floor:   %.2f\n", run_best / hash_best);
    std::printf("peak memory during warm run: %.1f MiB\n", peak);
    fs::remove_all(folder);
    return 0;
}
