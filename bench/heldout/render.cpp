/*
 * Draws documents with cairo, either straight into a text PDF or into grey pixel pages that are
 * then aged and wrapped as pictures. Both ways go through the same page drawing, so the PDF and
 * the pictures show the same layout. A grey page can pass through the scan or the photo effect,
 * which map each output pixel back to a point on the page, and then be encoded as JPEG or bound
 * into a PDF without text. The effects take their randomness from a seed, and the order of the
 * draws is part of the result.
 */
#include "heldout/render.h"

#include "run/images_private.h"
#include "run/run.h"
#include "testkit/homography.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace tavrix::heldout {
namespace {

constexpr const char* FONT_DIR = "/usr/share/fonts/truetype/dejavu/";
// The order must match the `Font` enum, since `Fonts::face` uses the enum value as an index, and
// the count must match the eight entries of `faces_`.
constexpr const char* FONT_FILES[] = {"DejaVuSans.ttf",          "DejaVuSans-Bold.ttf",
                                      "DejaVuSerif.ttf",         "DejaVuSerif-Bold.ttf",
                                      "DejaVuSansCondensed.ttf", "DejaVuSansCondensed-Bold.ttf",
                                      "DejaVuSansMono.ttf",      "DejaVuSansMono-Bold.ttf"};

// Cairo reports errors through a status kept on the surface and does not throw, so this turns a
// failed status into an exception.
void check(cairo_surface_t* s, const char* what) {
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string(what) + ": " +
                                 cairo_status_to_string(cairo_surface_status(s)));
    }
}

// Coordinates are points with y growing downwards, as cairo has it; a caller drawing on pixels
// must set the scale first.
void draw_page(cairo_t* cr, const Page& page, Fonts& fonts) {
    for (const auto& r : page.rules) {
        cairo_set_source_rgb(cr, r.grey, r.grey, r.grey);
        if (r.fill) {
            // Cairo wants a width and a height, so the opposite corner is turned into differences;
            // `width` of the rule plays no part here.
            cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, r.width);
            cairo_move_to(cr, r.x0, r.y0);
            cairo_line_to(cr, r.x1, r.y1);
            cairo_stroke(cr);
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& t : page.texts) {
        cairo_set_font_face(cr, fonts.face(t.font));
        cairo_set_font_size(cr, t.size);
        double x = t.x;
        // The width depends on the face and size set just above, so it is measured after them.
        // With x = 500 and an advance of 40, right-aligned text starts at 460 and centred text at
        // 480.
        if (t.align != Align::Left) {
            cairo_text_extents_t ext;
            cairo_text_extents(cr, t.text.c_str(), &ext);
            x -= t.align == Align::Right ? ext.x_advance : ext.x_advance / 2;
        }
        cairo_move_to(cr, x, t.y);
        cairo_show_text(cr, t.text.c_str());
    }
}

// The sample at (x, y) with bilinear weights; `outside` beyond the picture.
double sample(const Picture& p, double x, double y, double outside) {
    // The test comes before the casts, so the coordinates are not negative and truncation equals
    // rounding down. The index below ignores `bands`: the picture must be grey.
    if (x < 0 || y < 0 || x > p.width - 1 || y > p.height - 1) return outside;
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // On the last column or row the neighbour would lie outside the picture; it is clamped to the
    // same pixel, whose extra weight is then zero.
    const int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
        return static_cast<double>(p.pixels[static_cast<size_t>(yy) * p.width + xx]);
    };
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Roughly normal noise of standard deviation `sigma` (sum of three uniform draws).
double grain(Rng& rng, double sigma) {
    // Three uniform draws have mean 1.5 and standard deviation 0.5, hence the shift and the factor
    // 2. The result stays within 3 `sigma` either way.
    return (rng.unit() + rng.unit() + rng.unit() - 1.5) * 2.0 * sigma;
}

// Clamping has to precede the narrowing cast: 260 becomes 255, where the cast alone would wrap it
// to 4.
std::uint8_t clamp8(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

// The library handle is not released, because closing FreeType would also destroy the faces that
// cairo still uses.
Fonts::Fonts() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("FreeType does not start");
    for (size_t i = 0; i < faces_.size(); ++i) {
        const std::string path = std::string(FONT_DIR) + FONT_FILES[i];
        FT_Face ft = nullptr;
        if (FT_New_Face(lib, path.c_str(), 0, &ft) != 0) {
            throw std::runtime_error("cannot load " + path);
        }
        faces_[i] = cairo_ft_font_face_create_for_ft_face(ft, 0);
    }
}

cairo_font_face_t* Fonts::face(Font font) {
    return faces_[static_cast<size_t>(font)];
}

// A PDF surface is measured in points, so the document's coordinates need no scaling.
void write_text_pdf(const std::filesystem::path& path, const Document& doc, Fonts& fonts) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), doc.width, doc.height);
    check(s, "pdf surface");
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, "Счетоводна програма");
    cairo_t* cr = cairo_create(s);
    for (const auto& page : doc.pages) {
        draw_page(cr, page, fonts);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes out the rest of the file, so a write error may show only in the status read
    // after it, while the surface still exists.
    cairo_surface_finish(s);
    check(s, "pdf finish");
    cairo_surface_destroy(s);
}

Picture render_page(const Document& doc, size_t page, double dpi, Fonts& fonts) {
    // A point is 1/72 inch. At 144 dpi the scale is 2 and an A4 width of 595.276 gives 1190.55,
    // rounded up to 1191 pixels so that the edge is not cut off.
    const double scale = dpi / 72.0;
    const int w = static_cast<int>(std::ceil(doc.width * scale));
    const int h = static_cast<int>(std::ceil(doc.height * scale));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    check(s, "image surface");
    cairo_t* cr = cairo_create(s);
    // A new image surface is all zeros, which is black, so the white paper has to be painted
    // before anything else.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    draw_page(cr, doc.pages.at(page), fonts);
    cairo_destroy(cr);
    // Cairo may hold back drawing; the flush must come before the pixels are read directly.
    cairo_surface_flush(s);
    Picture out{w, h, 1, std::vector<std::uint8_t>(static_cast<size_t>(w) * h)};
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
        // Each pixel is a 32-bit word with red, green and blue from the high bits down. The page
        // is drawn in greys, so the green byte serves as the grey value.
        for (int x = 0; x < w; ++x)
            out.pixels[static_cast<size_t>(y) * w + x] =
                static_cast<std::uint8_t>((row[x] >> 8) & 0xff);
    }
    cairo_surface_destroy(s);
    return out;
}

// The draws run in a fixed order: tones, grain row by row, then specks. Adding or moving one
// changes the picture for the same seed.
Picture scan_effect(const Picture& page, double degrees, std::uint32_t seed) {
    Rng rng(seed);
    const double paper = rng.between(232, 248), ink = rng.between(18, 45);
    const double a = degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = page.width / 2.0, cy = page.height / 2.0;
    Picture out{page.width, page.height, 1, std::vector<std::uint8_t>(page.pixels.size())};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Where this output pixel came from on the unturned page.
            const double dx = x - cx, dy = y - cy;
            // Rotating backwards from the output leaves no holes. Positive degrees turn the page
            // clockwise: at 90, a pixel right of the centre is taken from above it.
            const double sx = cx + c * dx + s * dy, sy = cy - s * dx + c * dy;
            const double v = sample(page, sx, sy, 255);
            // White maps to `paper` and black to `ink`; with 240 and 30, a mid grey of 127.5
            // becomes 135. Corners uncovered by the turn sample as 255 and so look like paper.
            const double tone = ink + (paper - ink) * v / 255.0;
            out.pixels[static_cast<size_t>(y) * out.width + x] = clamp8(tone + grain(rng, 7));
        }
    }
    // Dust: a few dark specks.
    const int specks = rng.range(20, 60);
    for (int i = 0; i < specks; ++i) {
        // The margin of 3 keeps a speck of up to 2 × 2 pixels inside the picture.
        const int x = rng.below(out.width - 3), y = rng.below(out.height - 3), r = rng.range(1, 2);
        for (int yy = y; yy < y + r; ++yy)
            for (int xx = x; xx < x + r; ++xx)
                out.pixels[static_cast<size_t>(yy) * out.width + xx] = clamp8(ink + 30);
    }
    return out;
}

Picture photo_effect(const Picture& page, std::uint32_t seed) {
    Rng rng(seed);
    const bool portrait = page.height >= page.width;
    const int W = portrait ? 1500 : 2000, H = portrait ? 2000 : 1500;
    // The page fills about 85 % of the frame along its tighter side, aspect kept.
    const double fit = std::min(W * 0.86 / page.width, H * 0.86 / page.height);
    // An A4 page of 1654 × 2339 in a 1500 × 2000 frame is limited by its height: `fit` is about
    // 0.735, giving 1216 × 1720 with margins of 142 and 140.
    const double pw = page.width * fit, ph = page.height * fit;
    const double left = (W - pw) / 2, top = (H - ph) / 2;
    // Corners shift by at most 4.3 % of the frame in either direction, while the margins are at
    // least 7 %, so the whole page stays in view.
    const double j = std::min(pw, ph) * 0.05;
    // Corners TL, TR, BR, BL: the far edge (top) narrower, as a photo taken from slightly below.
    const double squeeze = pw * rng.between(0.02, 0.06);
    std::array<double, 8> quad = {left + squeeze + rng.between(-j, j),
                                  top + rng.between(-j, j),
                                  left + pw - squeeze + rng.between(-j, j),
                                  top + rng.between(-j, j),
                                  left + pw + rng.between(-j, j),
                                  top + ph + rng.between(-j, j),
                                  left + rng.between(-j, j),
                                  top + ph + rng.between(-j, j)};
    const double sw = page.width - 1, sh = page.height - 1;
    // The corners must follow the order of `quad`. The far ones sit at width - 1 and height - 1,
    // the last coordinates `sample` accepts.
    const std::array<double, 8> rect = {0, 0, sw, 0, sw, sh, 0, sh};
    const auto h = testing::homography(quad, rect);  // output pixel -> page pixel

    const double paper = rng.between(225, 245), ink = rng.between(25, 55);
    const double table = rng.between(60, 110);
    // The shadow: a soft band across one side of the frame, darkening by up to `depth`.
    const double angle = rng.between(0, 2 * std::numbers::pi);
    // A unit vector across the shadow's edge; `edge` moves that line away from the frame's centre.
    const double nx = std::cos(angle), ny = std::sin(angle);
    const double edge = rng.between(-0.15, 0.25) * std::max(W, H);
    const double depth = rng.between(0.25, 0.45);
    const double tint_r = rng.between(1.0, 1.06), tint_b = rng.between(0.86, 0.95);

    Picture out{W, H, 3, std::vector<std::uint8_t>(static_cast<size_t>(W) * H * 3)};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The division by `d` gives the perspective; the ninth coefficient of the matrix is
            // taken as 1.
            const double d = h[6] * x + h[7] * y + 1;
            const double u = (h[0] * x + h[1] * y + h[2]) / d;
            const double v = (h[3] * x + h[4] * y + h[5]) / d;
            // Page samples are never negative, so -1 marks a pixel of the table.
            const double s = sample(page, u, v, -1);
            double tone = s < 0 ? table + 10.0 * std::sin(x * 0.01 + y * 0.013)
                                : ink + (paper - ink) * s / 255.0;
            // Light falls off toward the corners, and the shadow darkens one side.
            const double rx = (x - W / 2.0) / W, ry = (y - H / 2.0) / H;
            // At a corner both offsets are 0.5 in size, which darkens it by 12.5 %.
            tone *= 1.0 - 0.25 * (rx * rx + ry * ry);
            const double along = (x - W / 2.0) * nx + (y - H / 2.0) * ny - edge;
            // The shadow deepens over 12 % of the longer side, 240 pixels, along a smooth curve.
            // Halfway, `t` = 0.5 and a depth of 0.4 leaves 80 % of the light; past the band 60 %
            // is left.
            const double t = std::clamp(along / (0.12 * std::max(W, H)), 0.0, 1.0);
            tone *= 1.0 - depth * t * t * (3 - 2 * t);
            // Added after the lighting, so the shadow does not weaken the noise; one draw serves
            // all three channels.
            tone += grain(rng, 5);
            const size_t o = (static_cast<size_t>(y) * W + x) * 3;
            out.pixels[o] = clamp8(tone * tint_r);
            out.pixels[o + 1] = clamp8(tone * 0.98);
            out.pixels[o + 2] = clamp8(tone * tint_b);
        }
    }
    return out;
}

std::string encode_jpeg(const Picture& picture, int quality) {
    if (!run::start_image_library()) throw std::runtime_error("libvips does not start");
    // The image refers to the picture's pixels without copying them, so `picture` must stay alive
    // until the JPEG is written.
    vips::VImage img = vips::VImage::new_from_memory(
        const_cast<std::uint8_t*>(picture.pixels.data()), picture.pixels.size(), picture.width,
        picture.height, picture.bands, VIPS_FORMAT_UCHAR);
    img = img.copy(vips::VImage::option()->set(
        "interpretation", picture.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    void* out = nullptr;
    size_t size = 0;
    img.write_to_buffer(".jpg", &out, &size, vips::VImage::option()->set("Q", quality));
    std::string bytes(static_cast<const char*>(out), size);
    // The buffer was allocated by libvips with GLib, so it is copied into the string and freed
    // here.
    g_free(out);
    return bytes;
}

void write_picture_pdf(const std::filesystem::path& path, const std::vector<Picture>& pages,
                       double width, double height) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), width, height);
    check(s, "pdf surface");
    cairo_t* cr = cairo_create(s);
    for (const auto& p : pages) {
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
        check(img, "image surface");
        cairo_surface_flush(img);
        unsigned char* data = cairo_image_surface_get_data(img);
        const int stride = cairo_image_surface_get_stride(img);
        for (int y = 0; y < p.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < p.width; ++x) {
                const size_t o = (static_cast<size_t>(y) * p.width + x) * p.bands;
                // A grey picture has one byte per pixel, which is repeated for all three channels.
                const std::uint32_t r = p.pixels[o], g = p.pixels[o + (p.bands == 3 ? 1 : 0)],
                                    b = p.pixels[o + (p.bands == 3 ? 2 : 0)];
                row[x] = (r << 16) | (g << 8) | b;
            }
        }
        // The pixels must be complete and marked as changed before the JPEG is attached, since
        // attached data has to describe the surface's final content.
        cairo_surface_mark_dirty(img);
        // The page holds the JPEG itself, as a scanner writes it.
        auto* jpeg = new std::string(encode_jpeg(p, 80));
        // Cairo keeps the pointer without copying the bytes, so the string lives on the heap and
        // the callback deletes it once cairo lets go of it.
        cairo_surface_set_mime_data(
            img, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(jpeg->data()),
            jpeg->size(), [](void* d) { delete static_cast<std::string*>(d); }, jpeg);
        cairo_save(cr);
        // The axes scale separately, so the picture covers the page even if its proportions
        // differ. Without the save and restore, the scales would multiply from page to page.
        cairo_scale(cr, width / p.width, height / p.height);
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_destroy(img);
    }
    cairo_destroy(cr);
    cairo_surface_finish(s);
    check(s, "pdf finish");
    cairo_surface_destroy(s);
}

}  // namespace tavrix::heldout
