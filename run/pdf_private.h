// PDF access inside run/: documents opened page by page, the words of a page with their boxes,
// page sizes and page images. Every call into MuPDF lives in pdf.cpp; other folders use the few
// functions of run/run.h.
//
// MuPDF reports errors with setjmp/longjmp, so pdf.cpp keeps C++ objects out of its guarded
// blocks and turns every MuPDF error into a `PdfError`, in one layer. Each thread works with its
// own MuPDF context, cloned from one shared base context whose locks are mutexes, so several
// threads can read different documents at once. A `PdfDocument` belongs to the thread that opened
// it and must be used and destroyed on that thread. Word boxes follow the convention of the
// character boxes in run/run.h.
#pragma once

#include "run/run.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::run {

struct PdfWord {
    double x0 = 0, x1 = 0;       // horizontal extent
    double top = 0, bottom = 0;  // distance of the box's upper and lower edge from the page top
    std::string text;            // UTF-8
};

// What one extraction pass gives for one page.
struct PdfPageContent {
    PdfPageSize size;
    std::string text;            // the page's lines joined with "\n"
    std::vector<PdfWord> words;  // in the order MuPDF reads the page
};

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

}  // namespace tavrix::run
