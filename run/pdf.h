// PDF access for the whole program: the text of each page, the words of a page with their boxes,
// page sizes and page images. Every call into MuPDF lives in pdf.cpp.
//
// MuPDF reports errors with setjmp/longjmp, so pdf.cpp keeps C++ objects out of its guarded
// blocks and turns every MuPDF error into a `PdfError` here, in one layer. Each thread works with
// its own MuPDF context, cloned from one shared base context whose locks are mutexes, so several
// threads can read different documents at once. A `PdfDocument` belongs to the thread that opened
// it and must be used and destroyed on that thread.
//
// Coordinates are PDF points with the origin at the top-left corner of the page (y grows down).
// Word boxes follow the usual PDF-text convention: a character spans from its origin to its
// advance horizontally, and vertically from the baseline plus the font's descent up by the font
// size, so `top` and `bottom` do not depend on the glyph's ink.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::run {

// A MuPDF failure: the file is not a PDF, is damaged, needs a password, or a page failed. The
// message is Bulgarian and fit for a note; MuPDF's own English text goes to stderr only when
// TAVRIX_PDF_DEBUG is set.
class PdfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PdfWord {
    double x0 = 0, x1 = 0;       // horizontal extent
    double top = 0, bottom = 0;  // distance of the box's upper and lower edge from the page top
    std::string text;            // UTF-8
};

struct PdfPageSize {
    double width = 0, height = 0;
};

// What one extraction pass gives for one page.
struct PdfPageContent {
    PdfPageSize size;
    std::string text;            // the page's lines joined with "\n"
    std::vector<PdfWord> words;  // in the order MuPDF reads the page
};

// One character of a page with its box (the word-box convention above). Blank characters are
// kept: they tell where a writer put a space.
struct PdfChar {
    double x0 = 0, x1 = 0, top = 0, bottom = 0;
    double size = 0;  // font size in points
    bool blank = false;
    std::string text;  // UTF-8, one code point
};

// A straight line drawn on the page along one axis: a stroked segment, an edge of a stroked
// rectangle, or a filled rectangle at most PDF_RULE_MAX_THICKNESS thick. Horizontal rules run
// from `from` to `to` along x at height `at`; vertical ones from `from` to `to` along y at `at`.
struct PdfRule {
    bool horizontal = true;
    double at = 0;
    double from = 0, to = 0;
};
inline constexpr double PDF_RULE_MAX_THICKNESS = 3.0;

// A page as the line-item reader needs it: its characters with boxes, its rules, and its text as
// lines in reading order (top to bottom, left to right along each line).
struct PdfPageLayout {
    PdfPageSize size;
    std::string text;  // the page's lines joined with "\n"
    std::vector<PdfChar> chars;
    std::vector<PdfRule> rules;
};

// Characters as lines of text: characters whose boxes overlap vertically by at least half the
// smaller height form one line, read left to right; a blank character or a gap wider than a fifth
// of the font size between two characters becomes one space. Lines come top to bottom, joined
// with "\n". Used for a page's text and for the text of one table cell alike.
std::string layout_text(std::vector<const PdfChar*> chars);

class PdfDocument {
  public:
    // Opens a PDF file. Throws PdfError when it cannot be opened as a PDF or is encrypted.
    static PdfDocument open(const std::filesystem::path& path);

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    int page_count() const;
    // Each of these throws PdfError for a page number out of range or a page MuPDF cannot load.
    PdfPageSize page_size(int page) const;
    PdfPageContent page_content(int page) const;
    std::vector<PdfWord> page_words(int page) const { return page_content(page).words; }
    // The page's characters, rules and reading-order text; throws like page_content().
    PdfPageLayout page_layout(int page) const;
    // The page as a PNG image, RGB without alpha, at `dpi` dots per inch.
    std::string render_png(int page, double dpi = 150.0) const;

    struct Impl;

  private:
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Pages read for text: all of a document up to PDF_TEXT_MAX_PAGES; of a longer one the first
// PDF_TEXT_HEAD_PAGES and the last ones up to that number. Reading stops after
// PDF_TEXT_FAILED_RUN pages in a row that do not load (a page tree that claims pages it lacks).
inline constexpr int PDF_TEXT_MAX_PAGES = 100;
inline constexpr int PDF_TEXT_HEAD_PAGES = 80;
inline constexpr int PDF_TEXT_FAILED_RUN = 10;

// The text of the pages read (above) in page order, joined with one "\n"; a page without text
// gives empty text, a page that does not load gives nothing. Throws PdfError when the file cannot
// be opened.
std::string _pdf_text(const std::filesystem::path& path);

// The layout of the same pages that _pdf_text reads, from one opening of the file; a page that
// does not load is left out. Throws PdfError when the file cannot be opened.
std::vector<PdfPageLayout> _pdf_layouts(const std::filesystem::path& path);

// PNG images of the pages from the first, at most `max_pages`, at 150 dots per inch. A page that
// cannot be rendered is left out. Throws PdfError when the file cannot be opened.
std::vector<std::string> _pdf_page_pngs(const std::filesystem::path& path, int max_pages = 15);

}  // namespace tavrix::run
