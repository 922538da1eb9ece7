// Figures for the document reader's local work: the text and words of a text PDF per page,
// rendering a page at 150 dpi, and shrinking a 4000 × 3000 photograph. Each phase also reports
// the process's peak resident memory, with the peak reset before the phase where the kernel
// allows it (/proc/self/clear_refs).
#include "run/images_private.h"
#include "run/pdf_private.h"
#include "run/run.h"

#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"

#include <vips/vips8>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

// Returns the number after "field:" in the process status, or -1 when the file cannot be read or
// has no such line. The colon in the prefix stops a field from matching a longer name. std::stol
// skips the blanks before the number and stops at the unit, so "VmRSS:  20480 kB" gives 20480.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Writing 5 asks the kernel to set the peak (VmHWM) back to the current resident size. The flush
// has to come before the test, since the text sits in the stream's buffer until then and a refused
// write would go unnoticed. A failed open also gives false, and report() then labels the figure as
// the peak of the whole process.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Reads the peak at the moment of the call, so call it straight after the timed loop, before other
// work can raise it.
void report(const char* what, double ms_each, long rss_before_kb, bool reset) {
    std::printf("%-44s %9.2f ms   peak RSS %7.1f MiB (%s; before %.1f MiB)\n", what, ms_each,
                status_kb("VmHWM") / 1024.0, reset ? "phase peak" : "process peak",
                rss_before_kb / 1024.0);
}

std::string noisy_photo(int width, int height) {
    using vips::VImage;
    // Noise over a gradient: about as hard to code as a real photograph.
    VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 40.0));
    // Band 0 of xyz holds each pixel's x coordinate. For a width of 4000 the factor is 0.06375, so
    // the last column, 3999, reaches about 254.9.
    VImage grad = VImage::xyz(width, height)[0] * (255.0 / width);
    // The second and third bands mix noise and gradient in other proportions, so the picture is
    // not plain grey. Sums outside 0 to 255 are clipped by the cast.
    VImage img = (noise + grad)
                     .bandjoin({noise * 0.8 + 30, grad * 0.5 + noise * 0.3})
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // libvips allocates the buffer and the caller owns it, so the bytes are copied into the string
    // before g_free.
    void* buf = nullptr;
    size_t size = 0;
    img.write_to_buffer(".jpg", &buf, &size, VImage::option()->set("Q", 90));
    std::string bytes(static_cast<const char*>(buf), size);
    g_free(buf);
    return bytes;
}

}  // namespace

int main() {
    run::start_image_library();
    const auto dir = testing::make_temp_dir("tavrix-bench");
    const auto pdf = dir / "ten.pdf";
    std::vector<std::vector<std::string>> pages;
    for (int p = 0; p < 10; ++p) {
        std::vector<std::string> lines;
        for (int l = 0; l < 50; ++l) {
            // The item number p * 50 + l runs from 0 to 499, so no two lines of the document are
            // alike.
            lines.push_back("Ред " + std::to_string(l + 1) + " | Стока " +
                            std::to_string(p * 50 + l) +
                            " бр. 3 x 12.50 = 37.50 EUR ДДС 20 % Доставчик Пример ООД");
        }
        pages.push_back(lines);
    }
    testing::write_lines_pdf(pdf, pages, 9);
    const std::string photo = noisy_photo(4000, 3000);
    std::printf("fixtures: 10-page text PDF %zu bytes, 4000x3000 JPEG %zu bytes\n",
                static_cast<size_t>(std::filesystem::file_size(pdf)), photo.size());

    // Warm up MuPDF's context and fonts once, so the figures show the steady state.
    (void)run::_pdf_text(pdf);

    {
        // Each phase reads its starting memory and resets the peak before its clock starts, so
        // neither step counts in the time.
        const long before = status_kb("VmRSS");
        const bool reset = reset_peak();
        constexpr int kRounds = 20;
        size_t words = 0;
        const auto t = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
            // Opened anew in each round, so the per-page figure includes a tenth of the cost of
            // opening. Time and words are both divided by 20 * 10 = 200 pages.
            const run::PdfDocument doc = run::PdfDocument::open(pdf);
            for (int i = 0; i < doc.page_count(); ++i)
                words += doc.page_content(i).words.size();
        }
        report("text + words, per page (10-page PDF)", ms_since(t) / (kRounds * 10), before, reset);
        std::printf("  (%zu words per page)\n", words / (kRounds * 10));
    }
    {
        const long before = status_kb("VmRSS");
        const bool reset = reset_peak();
        constexpr int kRounds = 20;
        const auto t = Clock::now();
        for (int r = 0; r < kRounds; ++r)
            (void)run::_pdf_text(pdf);
        report("_pdf_text, whole 10-page PDF", ms_since(t) / kRounds, before, reset);
    }
    {
        const long before = status_kb("VmRSS");
        const bool reset = reset_peak();
        constexpr int kRounds = 10;
        // Opened before the clock starts, unlike in the first phase, so only rendering is timed.
        const run::PdfDocument doc = run::PdfDocument::open(pdf);
        size_t png = 0;
        const auto t = Clock::now();
        for (int r = 0; r < kRounds; ++r)
            png = doc.render_png(r % 10, 150).size();
        report("render one A4 page at 150 dpi to PNG", ms_since(t) / kRounds, before, reset);
        std::printf("  (PNG %zu bytes)\n", png);
    }
    {
        const long before = status_kb("VmRSS");
        const bool reset = reset_peak();
        constexpr int kRounds = 5;
        // Declared outside the loop so that the last result is still there to measure after the
        // timing ends.
        run::ShrunkImage out;
        const auto t = Clock::now();
        for (int r = 0; r < kRounds; ++r)
            out = run::_shrink_image(photo, "image/jpeg");
        report("shrink 4000x3000 JPEG to 2000x1500 JPEG 88", ms_since(t) / kRounds, before, reset);
        const auto size = run::image_size(out.data);
        std::printf("  (%dx%d, %zu bytes)\n", size.width, size.height, out.data.size());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
