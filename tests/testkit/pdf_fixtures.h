// Documents made by the tests: PDF files with and without a text layer (cairo with the DejaVu
// fonts) and images with the properties the reader must handle (libvips): an EXIF orientation,
// several TIFF pages, CMYK colour.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrix::testing {

// One piece of text on a page: `x` from the left edge, `baseline` from the top, in points.
struct PdfText {
    double x = 0;
    double baseline = 0;
    std::string text;
    double size = 10;
};

// Advance width of `text` in DejaVu Sans at `size` points: what a PDF word box spans.
double text_width(const std::string& text, double size);

// A PDF with a text layer: one list of texts per page. A4 unless told otherwise.
void write_text_pdf(const std::filesystem::path& path,
                    const std::vector<std::vector<PdfText>>& pages, double width = 595,
                    double height = 842);

// A PDF with a text layer whose pages hold these lines, from the top, one under the other.
void write_lines_pdf(const std::filesystem::path& path,
                     const std::vector<std::vector<std::string>>& pages, double size = 10);

// The head of an invoice in two columns: the issuer label ("Доставчик:") centred at `issuer_x`,
// the recipient label ("Получател:") centred at `recipient_x`, both on `label_baseline`, and
// the given texts centred 20 points under each (nothing for empty text); a title line and a total
// line complete a text layer of well over 80 characters.
struct TwoColumnHeader {
    double issuer_x = 150, recipient_x = 420;
    std::string under_issuer = "987654321", under_recipient = "123456789";
    double label_baseline = 120;
};
void write_two_column_pdf(const std::filesystem::path& path, const TwoColumnHeader& header);

// A PDF whose pages are pictures of text only (no text layer), like a scan.
void write_scanned_pdf(const std::filesystem::path& path, int pages = 1);

// A scan of a long invoice (no text layer): every page a picture of a full page of text, the
// parties and number at the top of the first page, line items on every page, the totals at the
// bottom of the last one.
void write_long_scan_pdf(const std::filesystem::path& path, int pages);

// A PDF that opens but has no pages.
void write_empty_pdf(const std::filesystem::path& path);

// JPEG of `width` × `height` with a dark left half and a light right half; with an EXIF
// orientation tag when `orientation` is 2 to 8.
std::string make_jpeg(int width, int height, int orientation = 1, int quality = 90);

// A PNG of the same picture, RGB or 8-bit greyscale, optionally with an alpha band that makes
// everything transparent.
std::string make_png(int width, int height, bool grey = false, bool transparent = false);

// A TIFF with `pages` pages of `width` × `height`.
std::string make_tiff(int width, int height, int pages);

// A CMYK JPEG, pure red in sRGB terms.
std::string make_cmyk_jpeg(int width, int height);

}  // namespace tavrix::testing
