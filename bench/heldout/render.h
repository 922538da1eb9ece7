// The held-out documents as files: text PDFs with embedded DejaVu fonts (cairo), and pictures of
// their pages as a scanner or a phone would take them: a slight rotation, paper tone and grain
// for a scan; perspective, a shadow and a table around the page for a photo.
#pragma once

#include "heldout/document.h"

#include <cairo.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrix::heldout {

// The font faces of the documents, loaded once per program. The FreeType faces stay loaded for
// the life of the process, as cairo keeps using them in its own caches.
class Fonts {
  public:
    Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    cairo_font_face_t* face(Font font);

  private:
    std::array<cairo_font_face_t*, 8> faces_{};
};

// An 8-bit picture with 1 (grey) or 3 (RGB) bands, rows top to bottom.
struct Picture {
    int width = 0, height = 0, bands = 1;
    std::vector<std::uint8_t> pixels;
};

void write_text_pdf(const std::filesystem::path& path, const Document& doc, Fonts& fonts);

// One page drawn at `dpi`, black on white, grey.
Picture render_page(const Document& doc, size_t page, double dpi, Fonts& fonts);

// A flatbed scan of `page`: turned by `degrees` about its centre, paper tone, grain and a few
// specks, all drawn from `seed`.
Picture scan_effect(const Picture& page, double degrees, std::uint32_t seed);

// A phone photo of `page` (its aspect ratio kept): the page as a skewed quadrilateral on a dark
// table, lit unevenly with a shadow across one side, colour tinted, with sensor noise.
Picture photo_effect(const Picture& page, std::uint32_t seed);

std::string encode_jpeg(const Picture& picture, int quality);

// A PDF without a text layer: every page one JPEG picture over the whole page (`width` × `height`
// points), as a scanner's PDF holds it.
void write_picture_pdf(const std::filesystem::path& path, const std::vector<Picture>& pages,
                       double width, double height);

}  // namespace tavrix::heldout
