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
#include <numbers>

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
        if (!tess.ready) {
            std::fprintf(stderr, "engine: Tesseract could not load bul+eng data\n");
        }
    }
    return tess;
}

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct NumaDeleter {
    void operator()(NUMA* n) const { numaDestroy(&n); }
};

// How far apart, in grey levels, the brightest and darkest twentieth of a page's background lie.
// A flatbed scan lights the page evenly (a spread of 10-20); a phone photograph has the table
// around the page, falling light and shadows (well over 100).
int background_spread(Pix* grey) {
    Pix* raw_map = nullptr;
    // Tiles of 10 x 15 pixels, counting pixels above grey 60 as background where a tile has 40.
    if (pixGetBackgroundGrayMap(grey, nullptr, 10, 15, 60, 40, &raw_map) != 0 || !raw_map) return 0;
    PixPtr map(raw_map);
    std::unique_ptr<NUMA, NumaDeleter> histogram(pixGetGrayHistogram(map.get(), 1));
    if (!histogram) return 0;
    l_float32 dark = 0, bright = 0;
    if (numaHistogramGetValFromRank(histogram.get(), 0.05f, &dark) != 0 ||
        numaHistogramGetValFromRank(histogram.get(), 0.95f, &bright) != 0) {
        return 0;
    }
    return static_cast<int>(bright - dark);
}

// A background spread above which a page is evened out before it is read.
constexpr int UNEVEN_BACKGROUND = 30;

// Tesseract turns a page into black and white with one threshold for the whole page. Under a
// shadow or light falling off toward a photo's corners that threshold turns whole regions black
// or white, and their text is lost. An unevenly lit page is therefore first divided by its own
// background brightness, so that the paper is one grey everywhere and the ink stands out from it
// alike; an evenly lit scan is read as it is.
PixPtr evened_out(PixPtr pix) {
    PixPtr grey(pixGetDepth(pix.get()) == 8 ? pixClone(pix.get()) : pixConvertTo8(pix.get(), 0));
    if (!grey || background_spread(grey.get()) <= UNEVEN_BACKGROUND) return pix;
    PixPtr even(pixBackgroundNormSimple(grey.get(), nullptr, nullptr));
    return even ? std::move(even) : std::move(pix);
}

// A page scanned or photographed a degree or more askew is turned upright first. Tesseract reads
// the lines of a slightly tilted page well, but across a wider tilt the columns at its edges
// drift by a line or more: the amounts at the right edge of a receipt, or the second of two party
// blocks, were dropped as noise or joined to the wrong lines. The tilt is measured from the text
// lines; a page whose tilt Leptonica cannot tell with confidence stays as it is.
PixPtr straightened(PixPtr pix) {
    PixPtr grey(pixGetDepth(pix.get()) == 8 ? pixClone(pix.get()) : pixConvertTo8(pix.get(), 0));
    if (!grey) return pix;
    PixPtr binary(pixThresholdToBinary(grey.get(), 130));
    l_float32 degrees = 0, confidence = 0;
    if (!binary || pixFindSkew(binary.get(), &degrees, &confidence) != 0) return pix;
    // Leptonica's own threshold for a measured tilt it trusts.
    constexpr float TRUSTED = 3.0f, SMALLEST_TURN = 1.0f;
    if (confidence < TRUSTED || std::fabs(degrees) < SMALLEST_TURN) return pix;
    PixPtr upright(pixRotate(grey.get(), degrees * std::numbers::pi_v<float> / 180.0f,
                             L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
    return upright ? std::move(upright) : std::move(pix);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

namespace {

// The image behind `encoded`, or none with the reason in `error`.
PixPtr decode(std::string_view encoded, std::string* error) {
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
        return nullptr;
    }
    PixPtr pix(encoded.empty() ? nullptr : pixReadMem(data, encoded.size()));
    if (!pix) {
        if (error) *error = "Изображението не може да се отвори (поддържат се JPEG, PNG и TIFF).";
        return nullptr;
    }
    if (too_large(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return nullptr;
    return pix;
}

// The words Tesseract reads in `pix`, their boxes multiplied by `scale` (the size of the image the
// caller measures in, against this one). Fails with the reason in `error`.
std::vector<OcrWord> recognise(Pix* pix, double scale, std::string* error,
                               OcrLayout how = OcrLayout::automatic) {
    std::vector<OcrWord> words;
    Tess& tess = thread_tess();
    if (!tess.ready) {
        if (error) *error = "Липсват данните за разпознаване на текст (Tesseract bul+eng).";
        return words;
    }
    tess.api.SetPageSegMode(how == OcrLayout::one_block ? tesseract::PSM_SINGLE_BLOCK
                                                        : tesseract::PSM_AUTO);
    tess.api.SetImage(pix);
    // A4 pages are the usual input: resolution from the width of the page.
    const double page_width = pixGetWidth(pix) * scale;
    tess.api.SetSourceResolution(std::clamp(int(page_width / 8.27 / scale), 70, 600));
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
            if (scale != 1.0) {
                word.x0 = int(word.x0 * scale), word.y0 = int(word.y0 * scale);
                word.x1 = int(word.x1 * scale), word.y1 = int(word.y1 * scale);
            }
            words.push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }
    tess.api.Clear();
    return words;
}

PixPtr grey_of(Pix* pix) {
    return PixPtr(pixGetDepth(pix) == 8 ? pixClone(pix) : pixConvertTo8(pix, 0));
}

}  // namespace

std::vector<OcrWord> ocr_image(std::string_view encoded, std::string* error, OcrLayout how) {
    PixPtr pix = decode(encoded, error);
    if (!pix) return {};
    // Small page images read far better once enlarged: Tesseract wants letters of about
    // 20 pixels or more.
    double scale = 1.0;
    if (std::max(pixGetWidth(pix.get()), pixGetHeight(pix.get())) < 1400) {
        if (PixPtr grey = grey_of(pix.get())) {
            if (PixPtr big{pixScaleGrayLI(grey.get(), 2.0f, 2.0f)}) {
                pix = std::move(big);
                scale = 0.5;
            }
        }
    }
    // Read as one block, the whole frame is text to Tesseract: evened out, the table around a
    // photographed page would turn into a texture of letters.
    if (how == OcrLayout::automatic) pix = evened_out(std::move(pix));
    pix = straightened(std::move(pix));
    return recognise(pix.get(), scale, error, how);
}

std::vector<OcrWord> ocr_title_band(std::string_view encoded, std::string* error) {
    PixPtr pix = decode(encoded, error);
    if (!pix) return {};
    pix = straightened(evened_out(std::move(pix)));
    PixPtr grey = grey_of(pix.get());
    if (!grey) return {};
    const int w = pixGetWidth(grey.get()), h = pixGetHeight(grey.get());
    std::unique_ptr<BOX, void (*)(BOX*)> band(boxCreate(0, 0, w, std::max(1, h / 3)),
                                              [](BOX* b) { boxDestroy(&b); });
    PixPtr top(pixClipRectangle(grey.get(), band.get(), nullptr));
    if (!top) return {};
    // Letters two or three times the size of the text, read at half size.
    PixPtr half(pixScaleGeneral(top.get(), 0.5f, 0.5f, 0.0f, 0));
    if (!half) return {};
    return recognise(half.get(), 2.0, error);
}

namespace {

// A word without the vertical rules that OCR reads from the borders of boxes and table cells
// ("| Купувач:", "2736.20|"); a rule alone is no word at all.
std::string without_rules(std::string_view text) {
    auto rule = [](char c) { return c == '|'; };
    size_t b = 0, e = text.size();
    while (b < e && (rule(text[b]) || text[b] == ' '))
        ++b;
    while (e > b && (rule(text[e - 1]) || text[e - 1] == ' '))
        --e;
    return std::string(text.substr(b, e - b));
}

// The words of an OCR reading without the rules read from boxes; a word that was only a rule is
// dropped.
std::vector<OcrWord> words_without_rules(const std::vector<OcrWord>& read) {
    std::vector<OcrWord> words;
    for (const auto& w : read) {
        OcrWord word = w;
        word.text = without_rules(w.text);
        if (!word.text.empty()) words.push_back(std::move(word));
    }
    return words;
}

// The typical width and height of a character of the page's text, in pixels: gaps are measured
// in widths, and rows are matched within heights.
struct CharSize {
    double w = 0;
    double h = 0;
};

CharSize char_size(const std::vector<OcrWord>& words) {
    std::vector<double> widths, heights;
    for (const auto& w : words) {
        const size_t n = common::length_cp(w.text);
        if (n >= 2) widths.push_back(double(w.x1 - w.x0) / double(n));
        heights.push_back(double(w.y1 - w.y0));
    }
    double char_w = median(widths);
    if (char_w <= 0) char_w = 10;
    const double char_h = std::max(1.0, median(heights));
    return {char_w, char_h};
}

// One OCR text line: its words, its centre corrected for the page's tilt, its extent and its
// height.
struct TLine {
    std::vector<const OcrWord*> words;
    double cy = 0, x0 = 1e9, x1 = -1e9, h = 0;
};

// The page's tilt, from the slope of the longer text lines: rows are matched on heights
// corrected for it, so that the right column of a tilted scan still meets its left one.
double page_slope(const std::vector<TLine>& tlines, double char_w) {
    std::vector<double> slopes;
    for (const auto& tl : tlines) {
        if (tl.words.size() < 3) continue;
        const OcrWord* a = tl.words.front();
        const OcrWord* b = tl.words.back();
        const double dx = (b->x0 + b->x1 - a->x0 - a->x1) / 2.0;
        if (dx < 20 * char_w) continue;
        slopes.push_back(((b->y0 + b->y1) - (a->y0 + a->y1)) / 2.0 / dx);
    }
    return std::clamp(median(slopes), -0.05, 0.05);
}

// The OCR text lines of `words`, each with its centre, top to bottom. Lines of one page row are
// merged afterwards (page_rows), so that side-by-side columns come back as one line with two
// segments.
std::vector<TLine> text_lines(const std::vector<OcrWord>& words, double char_w) {
    std::vector<TLine> tlines;
    for (const auto& w : words) {
        if (size_t(w.line) >= tlines.size()) tlines.resize(w.line + 1);
        tlines[w.line].words.push_back(&w);
    }
    const double slope = page_slope(tlines, char_w);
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
    return tlines;
}

// One row of the page: the words of its text lines and the horizontal span of each line.
struct Row {
    std::vector<const OcrWord*> words;
    std::vector<std::pair<double, double>> spans;
    double cy = 0;
};

// The rows of a page: a text line joins the latest of the last four rows whose centre lies within
// 0.55 of a line's height of its own (the page's character height or the line's, whichever is
// larger) and none of whose lines it overlaps; otherwise it starts a row of its own.
std::vector<Row> page_rows(const std::vector<TLine>& tlines, double char_h) {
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
    return rows;
}

// A row as a layout line: its words left to right, a new segment after each gap wider than 2.2
// characters, the positions in character widths.
LayoutLine row_line(Row& row, double char_w) {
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
    return line;
}

}  // namespace

Layout layout_from_words(const std::vector<OcrWord>& read) {
    Layout layout;
    layout.from_ocr = true;
    const std::vector<OcrWord> words = words_without_rules(read);
    if (words.empty()) return layout;
    const CharSize size = char_size(words);
    const std::vector<TLine> tlines = text_lines(words, size.w);
    std::vector<Row> rows = page_rows(tlines, size.h);
    for (auto& row : rows)
        layout.lines.push_back(row_line(row, size.w));
    return layout;
}

}  // namespace tavrix::engine
