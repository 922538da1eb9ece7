// A generated corpus of Bulgarian and EU invoices with their true fields, for measuring and
// testing the local extraction engine.
//
// Each document is a list of text items placed on an A4 page in points from the top-left corner.
// The same items are drawn into a text PDF (cairo, DejaVu fonts, real text layer), a "scan"
// (150 dpi, slight rotation, grain) and a "photo" (perspective, blur, uneven light). The corpus is
// deterministic: the same index gives the same document every time.
#pragma once

#include "common/json.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrix::testsupport {

struct DrawItem {
    double x = 0, y = 0;  // points; y is the baseline, measured from the top edge
    double size = 10;
    bool bold = false;
    bool right = false;  // x is the right end of the text
    std::string text;
};

struct CorpusDoc {
    std::string id;      // "doc07"
    std::string layout;  // "sample", "columns", "blocks", "receipt", "foreign", "inline", "dual"
    std::string font;    // a fontconfig family name
    std::vector<DrawItem> items;
    std::vector<std::array<double, 4>> rules;  // x0, y0, x1, y1 in points
    common::Json truth;                        // the service's field keys with their true values
};

// The fields the benchmark scores, in the service's key names.
const std::vector<std::string>& corpus_fields();

// `count` documents (at least 40 are varied; more repeat the layouts with other data).
std::vector<CorpusDoc> make_corpus(int count = 44);

// Writes the document as a one-page text PDF. Returns false when cairo cannot write it.
bool write_pdf(const CorpusDoc& doc, const std::filesystem::path& path);

enum class ImageKind { scan, photo };
// The page as a JPEG image at 150 dpi; empty on failure.
std::string render_jpeg(const CorpusDoc& doc, ImageKind kind);

// The text of a PDF as MuPDF extracts it: each text line on its own line, pages joined with one
// line break. Empty when the file cannot be opened.
std::string pdf_text(const std::filesystem::path& path);

// Whether a read value equals the true one: text after trimming (numbers without spaces and
// case for VAT numbers), amounts within half a cent, null and empty text alike.
bool field_matches(const common::Json& truth, const common::Json& read);

}  // namespace tavrix::testsupport
