/*
 * Draws pages of free text and ruled tables into an A4 PDF with cairo. Row heights follow from the
 * cell with the most lines, and drawing and the public height function share that calculation, so
 * a caller can place text below a table. Each table draws its rules first, then its cell texts.
 */
#include "testkit/ruled_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <stdexcept>

namespace tavrix::testing {
namespace {

// DejaVu Sans through fontconfig: a toy font face, which cairo releases with its caches.
void set_font(cairo_t* cr, double size) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Returns at least one line: an empty text gives one empty line, and a newline at the end adds
// another.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

double line_step(const RuledTable& t) {
    return t.size * 1.3;
}

// The tallest cell decides. At size 8 a row with a two-line cell takes 2 × 10.4 + 6 = 26.8 points;
// the 6 includes the 3 points draw_table leaves above the text.
double row_height(const RuledTable& t, const std::vector<std::string>& row) {
    size_t lines = 1;
    for (const auto& cell : row)
        lines = std::max(lines, split_lines(cell).size());
    return double(lines) * line_step(t) + 6;
}

void rule(cairo_t* cr, bool filled, double x0, double y0, double x1, double y1) {
    if (filled) {
        const double t = 0.6;
        // Equal y values mean a horizontal rule, anything else is drawn as a vertical one at x0.
        // The exact comparison works because callers pass the same variable twice.
        if (y0 == y1) {
            // The rectangle is centred on the line and reaches half a thickness past both ends, so
            // crossing rules fill their corners. From x 40 to 140 at y 120 it starts at (39.7,
            // 119.7) and measures 100.6 × 0.6.
            cairo_rectangle(cr, x0 - t / 2, y0 - t / 2, x1 - x0 + t, t);
        } else {
            cairo_rectangle(cr, x0 - t / 2, y0 - t / 2, t, y1 - y0 + t);
        }
        cairo_fill(cr);
    } else {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
}

void draw_table(cairo_t* cr, const RuledTable& t) {
    cairo_set_line_width(cr, 0.5);
    double width = 0;
    for (double w : t.widths)
        width += w;
    double y = t.top;
    // The tops are collected before anything is drawn, because the vertical rules need the bottom
    // of the last row.
    std::vector<double> row_tops;
    for (const auto& row : t.rows) {
        row_tops.push_back(y);
        y += row_height(t, row);
    }
    const double bottom = y;
    for (double top : row_tops)
        rule(cr, t.filled, t.x, top, t.x + width, top);
    rule(cr, t.filled, t.x, bottom, t.x + width, bottom);
    double x = t.x;
    // One rule more than there are columns, for the right edge of the table.
    for (size_t c = 0; c <= t.widths.size(); ++c) {
        rule(cr, t.filled, x, t.top, x, bottom);
        if (c < t.widths.size()) x += t.widths[c];
    }
    set_font(cr, t.size);
    for (size_t r = 0; r < t.rows.size(); ++r) {
        double cx = t.x;
        // A short row leaves its last cells blank; cells beyond the columns are not drawn.
        for (size_t c = 0; c < t.rows[r].size() && c < t.widths.size(); ++c) {
            // With the row top at 120 and size 8 the first baseline is 131, the second 141.4.
            double baseline = row_tops[r] + 3 + t.size;
            for (const auto& line : split_lines(t.rows[r][c])) {
                cairo_move_to(cr, cx + 3, baseline);
                cairo_show_text(cr, line.c_str());
                baseline += line_step(t);
            }
            cx += t.widths[c];
        }
    }
}

}  // namespace

double ruled_table_height(const RuledTable& table) {
    double h = 0;
    for (const auto& row : table.rows)
        h += row_height(table, row);
    return h;
}

void write_ruled_pdf(const std::filesystem::path& path, const std::vector<RuledPage>& pages) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 595, 842);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("pdf surface");
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& page : pages) {
        for (const auto& text : page.texts) {
            set_font(cr, text.size);
            cairo_move_to(cr, text.x, text.baseline);
            cairo_show_text(cr, text.text.c_str());
        }
        for (const auto& table : page.tables)
            draw_table(cr, table);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(s);
    // The status is read before the surface is destroyed, and the error thrown after, so a failure
    // does not leak the surface.
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavrix::testing
