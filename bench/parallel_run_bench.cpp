// Reading several documents at once. Two figures:
//   1. 100 documents against a fake remote service that takes DELAY seconds per document (default
//      0.2 s; the figures are also scaled to 2 s per document): one at a time against 4 and 8.
//   2. The built-in engine on this machine: 60 text PDFs and 20 scans, 1 against 2 (or more) at a
//      time.
// Usage: bench_parallel_run_bench [delay_s, default 0.2] [text PDFs, default 60] [scans, default
// 20] Run with OMP_THREAD_LIMIT=1, as the programs do.
#include "engine/engine.h"
#include "run/http_service_private.h"
#include "run/run.h"
#include "stores/stores.h"

#include "common/decimal.h"
#include "common/files.h"
#include "testkit/doc_corpus.h"
#include "testkit/fake_service.h"
#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Clock = std::chrono::steady_clock;

double s_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One run from scratch (no read cache, no memory cache); seconds, and whether every document was
// read without a note.
std::pair<double, bool> timed_run(const fs::path& folder, run::ExtractionService& service,
                                  std::size_t parallel, std::size_t expected) {
    std::error_code ec;
    fs::remove(stores::cache_path(), ec);
    run::clear_extract_cache();
    run::BusyBackoff gentle(service, parallel);
    const run::Reader reader = [&](const fs::path& p) { return run::analyze(p, gentle); };
    const auto t = Clock::now();
    const auto report =
        run::process_folder(folder, run::TEMPLATES[0].value, "month", false, reader,
                            run::REVIEW_THRESHOLD, {}, run::RunControl{.parallel_reads = parallel});
    const double s = s_since(t);
    bool ok = report.results.size() == expected;
    std::size_t noted = 0;
    for (const auto& r : report.results) {
        if (r.note.empty()) continue;
        if (noted++ == 0) std::printf("    (%s: %s)\n", r.src.filename().c_str(), r.note.c_str());
        ok = false;
    }
    if (noted > 0) std::printf("    (%zu documents with a note)\n", noted);
    return {s, ok};
}

}  // namespace

int main(int argc, char** argv) {
    const double delay = argc > 1 ? common::read_decimal(argv[1]).value_or(0.2) : 0.2;
    const int texts = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 60;
    const int scans = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 20;
    testing::TempHome home;

    // 1. A remote service with a fixed time per document.
    if (delay > 0) {
        constexpr int DOCS = 100;
        const fs::path folder = testing::make_temp_dir("tavrix-bench-parallel");
        for (int i = 0; i < DOCS; ++i) {
            testing::write_lines_pdf(
                folder / ("doc" + std::to_string(1000 + i) + ".pdf"),
                {{"Фактура " + std::to_string(i), "Този документ е само за измерване на времето.",
                  "Всички суми са в евро, ако не е казано друго."}});
        }
        testing::FakeService fake;
        std::atomic<int> n{0};
        fake.set_handler([&](const testing::RecordedRequest&) {
            return testing::FakeReply::fields(common::Json{{"supplier", "Доставчик ООД"},
                                                           {"invoice_number", std::to_string(++n)},
                                                           {"amount_total", 10.0},
                                                           {"date", "2026-03-01"},
                                                           {"doc_type", "invoice"},
                                                           {"confidence", 0.9}})
                .after(delay);
        });
        run::HttpExtractionService service(fake.url());
        std::printf("remote service, %d documents, %.2f s per document\n", DOCS, delay);
        for (std::size_t parallel : {std::size_t(1), std::size_t(4), std::size_t(8)}) {
            const auto [s, ok] = timed_run(folder, service, parallel, DOCS);
            // Waiting for the service scales with its time per document; the rest does not.
            const double waiting = DOCS * delay / double(parallel);
            const double scaled = s - waiting + DOCS * 2.0 / double(parallel);
            std::printf("  %2zu at a time: %7.2f s  (at 2 s per document: about %6.1f s)%s\n",
                        parallel, s, scaled, ok ? "" : "  [NOT EVERY DOCUMENT READ]");
        }
        fs::remove_all(folder);
    }

    // 2. The built-in engine on this machine's cores.
    if (texts + scans > 0) {
        const fs::path folder = testing::make_temp_dir("tavrix-bench-engine");
        // Scans of other documents than the text PDFs, so that none is a duplicate of another.
        const auto corpus = testsupport::make_corpus(texts + scans);
        for (int i = 0; i < texts; ++i)
            testsupport::write_pdf(corpus[i], folder / ("text" + std::to_string(100 + i) + ".pdf"));
        for (int i = 0; i < scans; ++i) {
            testing::write_file(
                folder / ("scan" + std::to_string(100 + i) + ".jpg"),
                testsupport::render_jpeg(corpus[texts + i], testsupport::ImageKind::scan));
        }
        engine::LocalExtractionService engine;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::printf("built-in engine, %d text PDFs and %d scans, %u cores\n", texts, scans, cores);
        std::size_t previous = 0;
        for (std::size_t parallel : {std::size_t(1), std::size_t(2), std::size_t(cores)}) {
            if (parallel == previous) continue;
            previous = parallel;
            const auto [s, ok] =
                timed_run(folder, engine, parallel, std::size_t(texts) + std::size_t(scans));
            std::printf("  %2zu at a time: %7.2f s%s\n", parallel, s,
                        ok ? "" : "  [NOT EVERY DOCUMENT READ]");
            std::fflush(stdout);
        }
        fs::remove_all(folder);
    }
    return 0;
}
