// PDF files with ruled tables, as invoices draw them: cells framed by stroked lines or by thin
// filled rectangles, text in DejaVu Sans (Cyrillic), a wrapped cell as several lines of text.
#pragma once

#include "testkit/pdf_fixtures.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tavrix::testing {

struct RuledTable {
    double x = 40, top = 120;                    // top-left corner on the page, in points
    std::vector<double> widths;                  // column widths
    std::vector<std::vector<std::string>> rows;  // cell texts; "\n" starts a new line in a cell
    double size = 8;                             // font size
    bool filled = false;  // rules as 0.6 pt filled rectangles instead of stroked lines
};

struct RuledPage {
    std::vector<PdfText> texts;  // free text around the tables
    std::vector<RuledTable> tables;
};

// An A4 PDF with these pages.
void write_ruled_pdf(const std::filesystem::path& path, const std::vector<RuledPage>& pages);

// Height a table takes on the page (rows grow with their wrapped lines).
double ruled_table_height(const RuledTable& table);

}  // namespace tavrix::testing
