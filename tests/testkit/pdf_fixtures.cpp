/*
 * Draws PDF files with cairo and encodes small test images with libvips. The text PDFs go through
 * one path: lines become positioned texts, and these are drawn page by page with a shared DejaVu
 * face, which also measures text for centring. The scans draw the same kind of texts into a bitmap
 * first and paint that bitmap on the page, so the PDF holds no text. The image makers start
 * libvips, build an uncompressed picture in memory and return the encoded file as a byte string.
 */
#include "testkit/pdf_fixtures.h"

#include "run/images_private.h"
#include "run/run.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <vips/vips8>

#include <mutex>
#include <stdexcept>

namespace tavrix::testing {
namespace {

using vips::VImage;

constexpr const char* FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One FreeType face for every fixture of the process; cairo keeps using it while it lives.
cairo_font_face_t* dejavu() {
    static std::mutex m;
    static cairo_font_face_t* face = nullptr;
    std::lock_guard lock(m);
    // A failed load throws and leaves `face` null, so a later call tries again.
    if (!face) {
        static FT_Library lib = nullptr;
        FT_Face ft = nullptr;
        if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, FONT_FILE, 0, &ft) != 0) {
            throw std::runtime_error(std::string("cannot load ") + FONT_FILE);
        }
        face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    }
    return face;
}

// cairo keeps the first error as a status on the surface instead of returning it from each call.
// Callers therefore check once after creating a surface and once after finishing it.
void check(cairo_surface_t* s, const char* what) {
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string(what) + ": " +
                                 cairo_status_to_string(cairo_surface_status(s)));
    }
}

void draw_texts(cairo_t* cr, const std::vector<PdfText>& texts) {
    cairo_set_font_face(cr, dejavu());
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& t : texts) {
        cairo_set_font_size(cr, t.size);
        cairo_move_to(cr, t.x, t.baseline);
        cairo_show_text(cr, t.text.c_str());
    }
}

std::vector<PdfText> flow(const std::vector<std::string>& lines, double size) {
    std::vector<PdfText> out;
    double y = 50;
    for (const auto& l : lines) {
        out.push_back({50, y, l, size});
        y += size * 1.4;
    }
    return out;
}

VImage two_tone(int width, int height) {
    // An odd width gives the extra column to the right half: width 5 splits into 2 and 3. Width 1
    // keeps one dark column and has no right half to join.
    const int left = std::max(1, width / 2);
    VImage a = VImage::black(left, height, VImage::option()->set("bands", 3)) + 40;
    VImage img = a;
    if (width - left > 0) {
        VImage b = VImage::black(width - left, height, VImage::option()->set("bands", 3)) + 220;
        img = a.join(b, VIPS_DIRECTION_HORIZONTAL);
    }
    // Adding a constant turns the pixels into floats, so they are cast back to 8 bits. The sRGB
    // tag tells later colour conversions what the three bands mean.
    return img.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string to_buffer(const VImage& img, const char* suffix, vips::VOption* options = nullptr) {
    void* out = nullptr;
    size_t size = 0;
    img.write_to_buffer(suffix, &out, &size, options);
    std::string bytes(static_cast<const char*>(out), size);
    // libvips allocates the encoded buffer with GLib's allocator and hands it over, so it is
    // released here once the bytes are copied.
    g_free(out);
    return bytes;
}

// Each image maker calls this before its first libvips operation, because the library must be
// initialised by then.
void start() {
    if (!run::start_image_library()) throw std::runtime_error("libvips does not start");
}

}  // namespace

double text_width(const std::string& text, double size) {
    // The 1 × 1 surface is never drawn on; it only provides a context for measuring.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_set_font_face(cr, dejavu());
    cairo_set_font_size(cr, size);
    // Unhinted metrics, as the PDF surface uses them.
    cairo_font_options_t* opts = cairo_font_options_create();
    // Hinted metrics round advances to whole pixels, which would shift texts centred by this
    // width.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, opts);
    cairo_font_options_destroy(opts);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // The advance is where the next glyph would start, so it includes side bearings and trailing
    // spaces, unlike the width of the ink.
    return ext.x_advance;
}

void write_text_pdf(const std::filesystem::path& path,
                    const std::vector<std::vector<PdfText>>& pages, double width, double height) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), width, height);
    check(s, "pdf surface");
    cairo_t* cr = cairo_create(s);
    for (const auto& page : pages) {
        draw_texts(cr, page);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the file, so errors in writing it show up only in the check
    // after this call.
    cairo_surface_finish(s);
    check(s, "pdf finish");
    cairo_surface_destroy(s);
}

void write_lines_pdf(const std::filesystem::path& path,
                     const std::vector<std::vector<std::string>>& pages, double size) {
    std::vector<std::vector<PdfText>> texts;
    for (const auto& p : pages)
        texts.push_back(flow(p, size));
    write_text_pdf(path, texts);
}

void write_two_column_pdf(const std::filesystem::path& path, const TwoColumnHeader& h) {
    // Starts the text half its width left of the centre: a text 60 points wide centred at 150
    // starts at 120. The size measured and the size drawn must stay the same 10, or the text goes
    // off centre.
    auto centred = [](double centre, double baseline, const std::string& text) {
        return PdfText{centre - text_width(text, 10) / 2, baseline, text, 10};
    };
    std::vector<PdfText> page = {
        {50, 60, "ФАКТУРА № 0000001234 от 01.03.2026 — оригинал", 10},
        centred(h.issuer_x, h.label_baseline, "Доставчик:"),
        centred(h.recipient_x, h.label_baseline, "Получател:"),
        {50, 600, "Сума за плащане: 120.00 EUR, ДДС 20.00 EUR, основание: чл. 113", 10},
    };
    if (!h.under_issuer.empty()) {
        page.push_back(centred(h.issuer_x, h.label_baseline + 20, h.under_issuer));
    }
    if (!h.under_recipient.empty()) {
        page.push_back(centred(h.recipient_x, h.label_baseline + 20, h.under_recipient));
    }
    write_text_pdf(path, {page});
}

void write_scanned_pdf(const std::filesystem::path& path, int pages) {
    // The page picture at twice the page resolution, painted over the whole page.
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1190, 1684);
    check(picture, "image surface");
    {
        cairo_t* cr = cairo_create(picture);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // With this scale the layout stays in page points: 595 × 842 points fill the 1190 × 1684
        // pixels.
        cairo_scale(cr, 2, 2);
        draw_texts(cr, flow({"ФАКТУРА № 0000001234", "Доставчик: Пример ООД, ЕИК 123456789",
                             "Получател: Клиент ЕООД, ЕИК 987654321", "Сума за плащане: 120.00"},
                            12));
        cairo_destroy(cr);
    }
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 595, 842);
    check(s, "pdf surface");
    cairo_t* cr = cairo_create(s);
    // The same picture is painted on each page, so all pages look alike.
    for (int i = 0; i < pages; ++i) {
        // Without the save and restore the halving would add up: the second page would be painted
        // at a quarter of the scale, the third at an eighth.
        cairo_save(cr);
        cairo_scale(cr, 0.5, 0.5);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(s);
    check(s, "pdf finish");
    cairo_surface_destroy(s);
    cairo_surface_destroy(picture);
}

void write_long_scan_pdf(const std::filesystem::path& path, int pages) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 595, 842);
    check(s, "pdf surface");
    cairo_t* cr = cairo_create(s);
    // Counts items across all pages, so the numbering runs on and the totals on the last page
    // cover the whole document.
    int item = 0;
    for (int p = 0; p < pages; ++p) {
        std::vector<std::string> lines;
        if (p == 0) {
            lines = {"ФАКТУРА № 0000004321          Дата: 12.03.2026",
                     "Доставчик: Аквилон Сервиз ЕООД, ЕИК 131071587, ДДС № BG131071587",
                     "Получател: Демо Дизайн ЕООД, ЕИК 131129282", ""};
        }
        // Fills the page to 44 lines. The first page has four header lines and so 40 items; each
        // later page has 44.
        while (lines.size() < 44) {
            ++item;
            lines.push_back(std::to_string(item) + ". Резервна част арт. " +
                            std::to_string(100000 + item * 37) + "   2 бр.   x 12,50   = 25,00");
        }
        if (p == pages - 1) {
            // Each item costs 25 net, so the tax is 5 and the gross 30 per item. Two pages hold 84
            // items: 2100 net, 420 tax, 2520 to pay. These factors must change together with the
            // price in the item line.
            lines.push_back("Данъчна основа: " + std::to_string(item * 25) + ",00");
            lines.push_back("ДДС 20%: " + std::to_string(item * 5) + ",00");
            lines.push_back("Сума за плащане: " + std::to_string(item * 30) + ",00");
        }
        // The page picture at twice the page resolution, painted over the whole page.
        cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1190, 1684);
        check(picture, "image surface");
        cairo_t* pc = cairo_create(picture);
        cairo_set_source_rgb(pc, 1, 1, 1);
        cairo_paint(pc);
        cairo_scale(pc, 2, 2);
        // The last page has 47 lines with its totals; at size 11 the last baseline is 50 + 46 ×
        // 15.4 = 758.4, still above the page end at 842.
        draw_texts(pc, flow(lines, 11));
        cairo_destroy(pc);
        cairo_save(cr);
        cairo_scale(cr, 0.5, 0.5);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_destroy(picture);
    }
    cairo_destroy(cr);
    cairo_surface_finish(s);
    check(s, "pdf finish");
    cairo_surface_destroy(s);
}

void write_empty_pdf(const std::filesystem::path& path) {
    // Written by hand as the smallest object tree: a catalog whose page tree has an empty list of
    // children. It has no cross-reference table, so a reader has to find the objects by scanning.
    const std::string pdf =
        "%PDF-1.4\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
        "trailer\n<< /Root 1 0 R /Size 3 >>\n%%EOF\n";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
}

std::string make_jpeg(int width, int height, int orientation, int quality) {
    start();
    VImage img = two_tone(width, height);
    if (orientation >= 2 && orientation <= 8) {
        // Metadata is set on a copy, because libvips images are shared by reference and should not
        // be changed in place.
        img = img.copy();
        // Only the tag is written; the pixels stay unrotated. A 400 × 300 picture with orientation
        // 6 is stored as 400 × 300 but shown as 300 × 400.
        img.set(VIPS_META_ORIENTATION, orientation);
    }
    return to_buffer(img, ".jpg", VImage::option()->set("Q", quality));
}

std::string make_png(int width, int height, bool grey, bool transparent) {
    start();
    VImage img = two_tone(width, height);
    if (grey) img = img.colourspace(VIPS_INTERPRETATION_B_W);
    if (transparent) {
        // A band of zeros is an alpha of 0 everywhere. The result has two bands for a grey picture
        // and four for a colour one.
        img = img.bandjoin(VImage::black(width, height).cast(VIPS_FORMAT_UCHAR));
    }
    return to_buffer(img, ".png");
}

std::string make_tiff(int width, int height, int pages) {
    start();
    // The pages are stacked into one tall image, and "page-height" tells the TIFF writer where to
    // cut: 200 × 100 with 3 pages is a 200 × 300 strip cut every 100 rows.
    VImage img = two_tone(width, height * pages).copy();
    img.set("page-height", height);
    return to_buffer(img, ".tif");
}

std::string make_cmyk_jpeg(int width, int height) {
    start();
    VImage red = (VImage::black(width, height, VImage::option()->set("bands", 3)) +
                  std::vector<double>{255, 0, 0})
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Converts with the profiles built into libvips, so no profile files are needed on the
    // machine.
    VImage cmyk = red.icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"));
    return to_buffer(cmyk, ".jpg", VImage::option()->set("Q", 95)->set("strip", true));
}

}  // namespace tavrix::testing
