// Figures for one long scanned PDF read with the built-in engine: rendering its pages, converting
// them for the service, the engine's OCR of one page and of all pages, and the whole reading of
// the fields as a run does it.
// Usage: bench_scan_bench [pages, default 15]. Run with OMP_THREAD_LIMIT=1, as the programs do.
#include "common/base64.h"
#include "engine/engine.h"
#include "run/images_private.h"
#include "run/pdf_private.h"
#include "run/run_private.h"

#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

double s_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 15;
    const auto dir = testing::make_temp_dir("tavrix-scan-bench");
    const auto path = dir / "scan.pdf";
    testing::write_long_scan_pdf(path, pages);
    std::printf("scanned PDF of %d pages, %.0f KiB\n", pages,
                std::filesystem::file_size(path) / 1024.0);

    auto t = Clock::now();
    const auto pngs = run::_pdf_page_pngs(path);
    std::printf("render %zu pages at 150 dpi:       %7.2f s\n", pngs.size(), s_since(t));

    t = Clock::now();
    std::string first_jpeg;
    for (const auto& png : pngs) {
        const auto shrunk = run::_shrink_image(png, "image/png");
        if (first_jpeg.empty()) first_jpeg = shrunk.data;
    }
    std::printf("convert them to JPEG:             %7.2f s\n", s_since(t));

    engine::LocalExtractionService engine;
    t = Clock::now();
    engine.call("/extract", common::Json{{"image_b64", tavrix::common::base64_encode(first_jpeg)},
                                         {"media_type", "image/jpeg"}});
    std::printf("engine, one page (OCR + rules):   %7.2f s\n", s_since(t));

    // Line items need every page: the engine's OCR of all of them, which is what reading the
    // fields cost before they came from the first two pages and the last one only.
    common::Json images = common::Json::array();
    for (const auto& png : pngs)
        images.push_back(tavrix::common::base64_encode(run::_shrink_image(png, "image/png").data));
    t = Clock::now();
    engine.call("/extract-lines",
                common::Json{{"images_b64", images}, {"media_type", "image/jpeg"}});
    std::printf("engine, OCR of all %zu pages:      %7.2f s\n", pngs.size(), s_since(t));

    t = Clock::now();
    const auto read = run::_analyze_raw(path, engine);
    std::printf(
        "whole document as a run reads it: %7.2f s  (total %s, note \"%s\")\n", s_since(t),
        read.fields.amount_total ? std::to_string(*read.fields.amount_total).c_str() : "none",
        read.note.c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
