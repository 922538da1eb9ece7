/*
 * Checks how PDF files are turned into text, positioned words and page images, using small
 * documents written for each test. `_pdf_text` and `_pdf_page_pngs` take a path and give the whole
 * result, while `PdfDocument` is opened once and asked page by page, on the thread that opened it.
 * Files that cannot be opened raise `PdfError`, but a PDF without pages gives empty results. Long
 * documents are cut in two ways: text keeps pages from both ends, and images stop at a page limit.
 */
#include "run/images_private.h"
#include "run/pdf_private.h"
#include "run/run.h"

#include "testkit/pdf_fixtures.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;
using testing::PdfText;

// Each test gets its own directory, removed afterwards with all it holds, so file names can repeat
// between tests.
class PdfTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = tavrix::testing::make_temp_dir("tavrix-pdf"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file(const std::string& name) const { return dir_ / name; }
    fs::path dir_;
};

TEST_F(PdfTest, TextOfPagesJoinedWithOneLineBreak) {
    const auto path = file("three.pdf");
    testing::write_lines_pdf(path, {{"Фактура 1", "Ред две"}, {}, {"Страница 3"}});
    // The empty second page adds an empty string between two joins, hence the two line breaks
    // before the third page.
    EXPECT_EQ(_pdf_text(path), "Фактура 1\nРед две\n\nСтраница 3");
}

TEST_F(PdfTest, WordBoxesFollowOriginAdvanceAndDescent) {
    const auto path = file("words.pdf");
    // Positions are in points with y counted down from the top of the page, and 200 and 400 are
    // baselines, not box tops. The first string has a space, so it comes back as two words.
    testing::write_text_pdf(path,
                            {{{100, 200, "ДОСТАВЧИК: Пример", 10}, {300, 400, "123456789", 12}}});
    const PdfDocument doc = PdfDocument::open(path);
    ASSERT_EQ(doc.page_count(), 1);
    const PdfPageContent page = doc.page_content(0);
    EXPECT_NEAR(page.size.width, 595, 0.01);
    EXPECT_NEAR(page.size.height, 842, 0.01);
    ASSERT_EQ(page.words.size(), 3u);
    const PdfWord& label = page.words[0];
    EXPECT_EQ(label.text, "ДОСТАВЧИК:");
    EXPECT_NEAR(label.x0, 100, 0.05);
    EXPECT_NEAR(label.x1, 100 + testing::text_width("ДОСТАВЧИК:", 10), 0.05);
    // DejaVu Sans descends 0.236 of the size below the baseline; the box is one size tall.
    EXPECT_NEAR(label.bottom, 200 + 2.36, 0.1);
    EXPECT_NEAR(label.top, 200 + 2.36 - 10, 0.1);
    EXPECT_EQ(page.words[1].text, "Пример");
    EXPECT_GT(page.words[1].x0, label.x1);
    const PdfWord& number = page.words[2];
    EXPECT_EQ(number.text, "123456789");
    EXPECT_NEAR(number.x0, 300, 0.05);
    // The box height follows the font size, 12 here against 10 for the label, and not the glyphs,
    // so digits without descenders get a full box too.
    EXPECT_NEAR(number.bottom - number.top, 12, 0.01);
}

// Sixteen pages are one more than the default limit of 15, which shows that the limit cuts. The
// second call passes a smaller limit of its own.
TEST_F(PdfTest, RendersAt150DpiAndAtMostTheAskedPages) {
    const auto path = file("many.pdf");
    std::vector<std::vector<std::string>> pages;
    for (int i = 0; i < 16; ++i)
        pages.push_back({"Страница " + std::to_string(i + 1)});
    testing::write_lines_pdf(path, pages);

    const auto pngs = _pdf_page_pngs(path);
    ASSERT_EQ(pngs.size(), 15u);
    EXPECT_EQ(pngs[0].substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A4 is 595 × 842 points: 1239.6 × 1754.2 pixels at 150 dpi.
    const ImageSize size = image_size(pngs[14]);
    EXPECT_NEAR(size.width, 1240, 1);
    EXPECT_NEAR(size.height, 1754, 1);
    EXPECT_EQ(_pdf_page_pngs(path, 2).size(), 2u);
}

TEST_F(PdfTest, FilesThatAreNotPdfRaise) {
    tavrix::testing::write_file(file("garbage.pdf"), "this is not a PDF at all");
    tavrix::testing::write_file(file("empty.pdf"), "");
    // A valid picture under a PDF name fails here as well: these functions treat what they are
    // given as a PDF, and telling the formats apart is left to the caller.
    tavrix::testing::write_file(file("photo.pdf"), testing::make_jpeg(40, 30));
    for (const char* name : {"garbage.pdf", "empty.pdf", "photo.pdf", "missing.pdf"}) {
        EXPECT_THROW(_pdf_text(file(name)), PdfError) << name;
        EXPECT_THROW(_pdf_page_pngs(file(name)), PdfError) << name;
    }
}

// Page indexes start at 0, so 1 is already past the end of a one-page document. A document also
// refuses use from a thread other than the one that opened it.
TEST_F(PdfTest, PageOutOfRangeAndForeignThreadRaise) {
    const auto path = file("one.pdf");
    testing::write_lines_pdf(path, {{"Ред"}});
    const PdfDocument doc = PdfDocument::open(path);
    EXPECT_THROW(doc.page_content(1), PdfError);
    EXPECT_THROW(doc.render_png(-1), PdfError);
    bool raised = false;
    // The exception is caught inside the thread because one that escaped would end the process.
    // Joining before `raised` is read makes the plain `bool` enough.
    std::thread([&] {
        try {
            doc.page_size(0);
        } catch (const PdfError&) {
            raised = true;
        }
    }).join();
    EXPECT_TRUE(raised);
}

TEST_F(PdfTest, PdfWithoutPagesOpensEmpty) {
    const auto path = file("nopages.pdf");
    testing::write_empty_pdf(path);
    EXPECT_EQ(_pdf_text(path), "");
    EXPECT_TRUE(_pdf_page_pngs(path).empty());
}

// A tiny file whose page tree claims a billion pages while it holds one: the text is that one
// page's, read at once, and rendering gives that one page.
TEST_F(PdfTest, PageTreeClaimingABillionPagesReadsThePagesThatLoad) {
    const auto path = file("claims.pdf");
    const std::string content = "BT /F1 12 Tf 72 712 Td (Invoice 42 total 120.00) Tj ET";
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // An object's number is its place in `offsets`, so the calls below must keep their order: the
    // references `2 0 R` to `5 0 R` in the bodies count on it. The offset is taken before the
    // object is appended, because the xref table needs where it starts.
    const auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 999999999 >>");
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const size_t xref = pdf.size();
    // Six entries: the five objects and the free entry 0 that heads the table.
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[24];
        // An xref entry has a fixed length of 20 bytes: 10 digits, a space, 5 digits, a space,
        // `n`, a space and the line break. With the closing NUL it takes 21 of the 24 bytes.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    tavrix::testing::write_file(path, pdf);

    // The claimed count is passed on as it is, so code that walks the pages must stop at what
    // loads and cannot use this number as a size or a loop bound.
    EXPECT_EQ(PdfDocument::open(path).page_count(), 999999999);  // what the file claims
    EXPECT_EQ(_pdf_text(path), "Invoice 42 total 120.00");
    EXPECT_EQ(_pdf_page_pngs(path).size(), 1u);
}

// A long document is read from its head and its tail, where the parties and the total stand.
TEST_F(PdfTest, LongDocumentTextFromHeadAndTail) {
    const auto path = file("long.pdf");
    std::vector<std::vector<std::string>> pages;
    for (int i = 1; i <= 130; ++i)
        pages.push_back({"p" + std::to_string(i)});
    testing::write_lines_pdf(path, pages);
    std::string want;
    for (int i = 1; i <= 130; ++i) {
        // Skips the middle, leaving the first `PDF_TEXT_HEAD_PAGES` pages and enough from the end
        // to reach `PDF_TEXT_MAX_PAGES`. 130 has to stay above that maximum, or nothing would be
        // skipped.
        if (i > PDF_TEXT_HEAD_PAGES && i <= 130 - (PDF_TEXT_MAX_PAGES - PDF_TEXT_HEAD_PAGES))
            continue;
        want += (want.empty() ? "" : "\n") + ("p" + std::to_string(i));
    }
    EXPECT_EQ(_pdf_text(path), want);
}

}  // namespace
}  // namespace tavrix::run
