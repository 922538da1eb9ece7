// OCR of page images with Tesseract, and the page layout built from its word boxes.
//
// Tesseract keeps large per-instance state and is not safe to share between threads, so every
// thread that reads images owns one instance, created on first use and kept for the thread's
// life. Leptonica decodes the images (JPEG, PNG, TIFF).

#include "common/text.h"
#include "engine/engine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tavrix::engine {
namespace {

struct Tess {
    tesseract::TessBaseAPI api;
    bool ready = false;
    bool tried = false;
};

Tess& thread_tess() {
    thread_local Tess tess;
    if (!tess.tried) {
        tess.tried = true;
        // Tesseract prints its diagnostics on stderr unless told to write them elsewhere.
        tess.api.SetVariable("debug_file", "/dev/null");
        tess.ready = tess.api.Init(nullptr, "bul+eng", tesseract::OEM_LSTM_ONLY) == 0;
        if (tess.ready) {
            tess.api.SetPageSegMode(tesseract::PSM_AUTO);
        } else {
            std::fprintf(stderr, "engine: Tesseract could not load bul+eng data\n");
        }
    }
    return tess;
}

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

std::vector<OcrWord> ocr_image(std::string_view encoded, std::string* error) {
    std::vector<OcrWord> words;
    const auto* data = reinterpret_cast<const l_uint8*>(encoded.data());
    auto too_large = [&](long long w, long long h) {
        if (w * h <= MAX_IMAGE_PIXELS) return false;
        if (error) {
            *error = "Изображението е твърде голямо (" + std::to_string(w) + " × " +
                     std::to_string(h) + " точки; най-много " +
                     std::to_string(MAX_IMAGE_PIXELS / 1'000'000) + " милиона точки).";
        }
        return true;
    };
    // The size from the header first: a small file may describe an enormous image.
    l_int32 format = 0, hw = 0, hh = 0, bps = 0, spp = 0, cmap = 0;
    if (!encoded.empty() &&
        pixReadHeaderMem(data, encoded.size(), &format, &hw, &hh, &bps, &spp, &cmap) == 0 &&
        too_large(hw, hh)) {
        return words;
    }
    PixPtr pix(encoded.empty() ? nullptr : pixReadMem(data, encoded.size()));
    if (!pix) {
        if (error) *error = "Изображението не може да се отвори (поддържат се JPEG, PNG и TIFF).";
        return words;
    }
    if (too_large(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return words;
    Tess& tess = thread_tess();
    if (!tess.ready) {
        if (error) *error = "Липсват данните за разпознаване на текст (Tesseract bul+eng).";
        return words;
    }
    // Small page images read far better once enlarged: Tesseract wants letters of about
    // 20 pixels or more.
    const int w = pixGetWidth(pix.get()), h = pixGetHeight(pix.get());
    float scale = 1.0f;
    if (std::max(w, h) < 1400) scale = 2.0f;
    if (scale != 1.0f) {
        Pix* grey = pixGetDepth(pix.get()) == 8 ? pixClone(pix.get()) : pixConvertTo8(pix.get(), 0);
        if (grey) {
            Pix* big = pixScaleGrayLI(grey, scale, scale);
            pixDestroy(&grey);
            if (big) pix.reset(big);
        }
    }
    tess.api.SetImage(pix.get());
    // A4 pages are the usual input: resolution from the width of the page.
    const int width = pixGetWidth(pix.get());
    tess.api.SetSourceResolution(std::clamp(int(width / 8.27), 70, 600));
    if (tess.api.Recognize(nullptr) != 0) {
        tess.api.Clear();
        if (error) *error = "Разпознаването на текста не успя.";
        return words;
    }
    std::unique_ptr<tesseract::ResultIterator> it(tess.api.GetIterator());
    int line = -1;
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_WORD)) continue;
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!text) continue;
            std::string t = common::trim(text.get());
            if (t.empty()) continue;
            OcrWord word;
            word.text = t;
            it->BoundingBox(tesseract::RIL_WORD, &word.x0, &word.y0, &word.x1, &word.y1);
            word.line = std::max(line, 0);
            if (scale != 1.0f) {
                word.x0 = int(word.x0 / scale), word.y0 = int(word.y0 / scale);
                word.x1 = int(word.x1 / scale), word.y1 = int(word.y1 / scale);
            }
            words.push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }
    tess.api.Clear();
    return words;
}

Layout layout_from_words(const std::vector<OcrWord>& words) {
    Layout layout;
    if (words.empty()) return layout;
    // Character width and height of the page's text, for gaps and row matching.
    std::vector<double> widths, heights;
    for (const auto& w : words) {
        const size_t n = common::length_cp(w.text);
        if (n >= 2) widths.push_back(double(w.x1 - w.x0) / double(n));
        heights.push_back(double(w.y1 - w.y0));
    }
    double char_w = median(widths);
    if (char_w <= 0) char_w = 10;
    const double char_h = std::max(1.0, median(heights));

    // OCR text lines, each with its centre; lines of one page row are merged afterwards so that
    // side-by-side columns come back as one line with two segments.
    struct TLine {
        std::vector<const OcrWord*> words;
        double cy = 0, x0 = 1e9, x1 = -1e9, h = 0;
    };
    std::vector<TLine> tlines;
    for (const auto& w : words) {
        if (size_t(w.line) >= tlines.size()) tlines.resize(w.line + 1);
        tlines[w.line].words.push_back(&w);
    }
    // The page's tilt, from the slope of the longer text lines: rows are matched on heights
    // corrected for it, so that the right column of a tilted scan still meets its left one.
    std::vector<double> slopes;
    for (const auto& tl : tlines) {
        if (tl.words.size() < 3) continue;
        const OcrWord* a = tl.words.front();
        const OcrWord* b = tl.words.back();
        const double dx = (b->x0 + b->x1 - a->x0 - a->x1) / 2.0;
        if (dx < 20 * char_w) continue;
        slopes.push_back(((b->y0 + b->y1) - (a->y0 + a->y1)) / 2.0 / dx);
    }
    const double slope = std::clamp(median(slopes), -0.05, 0.05);
    auto level = [&](const OcrWord* w) {
        return (w->y0 + w->y1) / 2.0 - slope * (w->x0 + w->x1) / 2.0;
    };
    for (auto& tl : tlines) {
        if (tl.words.empty()) continue;
        std::vector<double> cys, hs;
        for (const auto* w : tl.words) {
            cys.push_back(level(w));
            hs.push_back(w->y1 - w->y0);
            tl.x0 = std::min(tl.x0, double(w->x0));
            tl.x1 = std::max(tl.x1, double(w->x1));
        }
        tl.cy = median(cys);
        tl.h = median(hs);
    }
    tlines.erase(std::remove_if(tlines.begin(), tlines.end(),
                                [](const TLine& t) { return t.words.empty(); }),
                 tlines.end());
    std::sort(tlines.begin(), tlines.end(),
              [](const TLine& a, const TLine& b) { return a.cy < b.cy; });

    struct Row {
        std::vector<const OcrWord*> words;
        std::vector<std::pair<double, double>> spans;
        double cy = 0;
    };
    std::vector<Row> rows;
    for (const auto& tl : tlines) {
        Row* target = nullptr;
        for (auto r = rows.rbegin(); r != rows.rend() && r - rows.rbegin() < 4; ++r) {
            if (std::fabs(r->cy - tl.cy) > 0.55 * std::max(char_h, tl.h)) continue;
            bool overlap = false;
            for (const auto& [a, b] : r->spans)
                overlap = overlap || !(tl.x1 < a || tl.x0 > b);
            if (!overlap) {
                target = &*r;
                break;
            }
        }
        if (!target) {
            rows.push_back({});
            target = &rows.back();
            target->cy = tl.cy;
        }
        target->words.insert(target->words.end(), tl.words.begin(), tl.words.end());
        target->spans.push_back({tl.x0, tl.x1});
    }
    for (auto& row : rows) {
        std::sort(row.words.begin(), row.words.end(),
                  [](const OcrWord* a, const OcrWord* b) { return a->x0 < b->x0; });
        LayoutLine line;
        Segment cur;
        double last_x1 = -1e9;
        for (const auto* w : row.words) {
            const double gap = w->x0 - last_x1;
            if (!cur.text.empty() && gap > 2.2 * char_w) {
                line.segments.push_back(cur);
                cur = {};
            }
            if (cur.text.empty()) {
                cur.text = w->text;
                cur.x0 = w->x0 / char_w;
            } else {
                cur.text += " " + w->text;
            }
            cur.x1 = w->x1 / char_w;
            last_x1 = w->x1;
        }
        if (!cur.text.empty()) line.segments.push_back(cur);
        layout.lines.push_back(std::move(line));
    }
    return layout;
}

}  // namespace tavrix::engine
