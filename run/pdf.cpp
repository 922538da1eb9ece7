#include "run/pdf_private.h"

#include "common/text.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tavrix::run {
namespace {

// ---- Contexts -------------------------------------------------------------------------------

// MuPDF asks for a fixed number of numbered locks; a cloned context shares the base's store and
// caches, which these locks protect.
std::mutex g_fz_locks[FZ_LOCK_MAX];

// The lock number MuPDF passes is below `FZ_LOCK_MAX`, so it serves directly as the index.
void lock_fz(void*, int lock) {
    g_fz_locks[lock].lock();
}
void unlock_fz(void*, int lock) {
    g_fz_locks[lock].unlock();
}

// The variable is looked up once, on first use. Its mere presence counts, even with an empty
// value, and a later change has no effect.
bool debug_enabled() {
    static const bool on = std::getenv("TAVRIX_PDF_DEBUG") != nullptr;
    return on;
}

// Damaged files make MuPDF talk a lot; the notes say what the user needs to know.
void on_fz_message(void*, const char* message) {
    if (debug_enabled()) std::fprintf(stderr, "mupdf: %s\n", message);
}

void quiet(fz_context* ctx) {
    fz_set_error_callback(ctx, on_fz_message, nullptr);
    fz_set_warning_callback(ctx, on_fz_message, nullptr);
}

// The base context lives for the whole process; only clones are handed out.
fz_context* base_context() {
    // The initialiser runs once, and other threads that arrive meanwhile wait for it. A null
    // result is kept too: a failed start is not tried again in this process.
    static fz_context* base = [] {
        static fz_locks_context locks{nullptr, lock_fz, unlock_fz};
        // The locks are required: MuPDF refuses to clone a context that has no locking functions
        // of its own, and then no thread would get one.
        fz_context* ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
        if (ctx) {
            quiet(ctx);
            fz_try(ctx) {
                fz_register_document_handlers(ctx);
            }
            fz_catch(ctx) {
                fz_drop_context(ctx);
                ctx = nullptr;
            }
        }
        return ctx;
    }();
    return base;
}

// Drops the clone when its thread ends. Documents hold the plain pointer, so they must be gone by
// then.
struct ThreadContext {
    fz_context* ctx = nullptr;
    ~ThreadContext() {
        if (ctx) fz_drop_context(ctx);
    }
};

// A context carries its own error stack, so threads cannot share one. The clone is made on the
// thread's first call and reused; if cloning fails, `tc.ctx` stays null and the next call tries
// again.
fz_context* thread_context() {
    thread_local ThreadContext tc;
    if (!tc.ctx) {
        fz_context* base = base_context();
        if (!base) throw PdfError("PDF библиотеката не може да се стартира");
        tc.ctx = fz_clone_context(base);
        if (!tc.ctx) throw PdfError("PDF библиотеката не може да се стартира");
        quiet(tc.ctx);
    }
    return tc.ctx;
}

// ---- Small helpers that keep C++ objects away from fz_try ------------------------------------

// MuPDF hands characters over as int; a negative one is no character.
void append_utf8(std::string& out, int c) {
    common::append_utf8(out, c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
}

// Beyond the ASCII blanks this covers the no-break space, the ideographic space and the range
// U+2000 to U+200B, whose last member is the zero-width space; all of them split words.
bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x3000 ||
           (c >= 0x2000 && c <= 0x200B);
}

// The font's descent as a fraction of the font size (negative below the baseline); 0 when
// MuPDF cannot tell.
float font_descender(fz_context* ctx, fz_font* font) {
    float d = 0;
    if (!font) return d;
    // `fz_try` rests on setjmp, so a local changed inside the block could lose its value after a
    // jump. `fz_var` prevents that, here and in the helpers below.
    fz_var(d);
    fz_try(ctx) {
        d = fz_font_descender(ctx, font);
    }
    fz_catch(ctx) {
        d = 0;
    }
    return d;
}

// Opens a document on this thread's context; nullptr with `*failure` set otherwise
// (1 cannot open, 2 needs a password).
fz_document* open_pdf(fz_context* ctx, const char* filename, int* failure) {
    pdf_document* doc = nullptr;
    fz_var(doc);
    *failure = 0;
    fz_try(ctx) {
        // The PDF handler itself, not content sniffing: a ".pdf" file must parse as a PDF.
        doc = pdf_open_document(ctx, filename);
        // A password does not raise an error: the document is open at this point and has to be
        // dropped below.
        if (pdf_needs_password(ctx, doc)) *failure = 2;
    }
    fz_catch(ctx) {
        *failure = 1;
    }
    if (*failure != 0) {
        if (doc) pdf_drop_document(ctx, doc);
        return nullptr;
    }
    // `pdf_document` starts with its `fz_document` part, which is what makes this cast valid.
    return reinterpret_cast<fz_document*>(doc);
}

int count_pages(fz_context* ctx, fz_document* doc) {
    // Failure is -1 because 0 is a possible page count.
    int n = -1;
    fz_var(n);
    fz_try(ctx) {
        n = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        n = -1;
    }
    return n;
}

// Builds no structured text, which makes it the lighter way when just the size is wanted.
bool load_bounds(fz_context* ctx, fz_document* doc, int number, fz_rect* bounds) {
    fz_page* page = nullptr;
    bool ok = true;
    fz_var(ok);
    fz_var(page);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, number);
        *bounds = fz_bound_page(ctx, page);
    }
    fz_always(ctx) {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// Renders a page to a PNG buffer; nullptr when MuPDF fails.
fz_buffer* render_page_png(fz_context* ctx, fz_document* doc, int number, float zoom) {
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(page);
    fz_var(pix);
    fz_var(buf);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, number);
        fz_rect r = fz_bound_page(ctx, page);
        // A page with an absurd media box would need gigabytes at the requested resolution;
        // such a page is drawn smaller so that it still becomes a usable image.
        const double kMaxPixels = 60e6;
        // At 150 dpi the zoom is 2.083, so an A4 page of 595 x 842 points needs about 1240 x 1754
        // = 2.2 million pixels and is left alone.
        const double px = double(r.x1 - r.x0) * zoom * double(r.y1 - r.y0) * zoom;
        float z = zoom;
        // The square root is needed because the zoom counts in both directions. A page of 14400 x
        // 14400 points at zoom 2.083 asks for 900 million pixels; the factor sqrt(60 / 900) =
        // 0.258 brings each side from 30000 down to about 7746.
        if (px > kMaxPixels) z = float(zoom * std::sqrt(kMaxPixels / px));
        // The final 0 means no alpha channel, so the page is drawn on white.
        pix = fz_new_pixmap_from_page(ctx, page, fz_scale(z, z), fz_device_rgb(ctx), 0);
        buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        buf = nullptr;
    }
    return buf;
}

// ---- Rules ----------------------------------------------------------------------------------

// Collects the axis-aligned lines a page draws. MuPDF calls these from inside its own guarded
// blocks, so nothing here may throw or longjmp past a C++ object: a failed allocation just drops
// the rule.
struct RuleDevice {
    // Must stay the first member: MuPDF hands the callbacks an `fz_device*`, which they cast back
    // to `RuleDevice*`.
    fz_device super;
    // Borrowed from the caller of `load_layout`; the device does not free it.
    std::vector<PdfRule>* rules;
    fz_rect page;
};

// A path walked into straight pieces; curves only move the pen (they never make a rule).
struct PathWalk {
    fz_matrix ctm;
    // Both points are in the path's own coordinates, before `ctm`; `box` is in page coordinates,
    // after it.
    fz_point start, at;
    bool stroke;
    bool curved;  // the current subpath has a curve
    // Filled subpaths: the bounding box of the current one.
    fz_rect box;
    // While false, `box` holds nothing valid and the next point starts it afresh.
    bool has_box;
    RuleDevice* dev;
};

constexpr double kAxisSlack = 1.0;  // points a rule may lean and still count as straight

// Takes points in page space and stores positions relative to the page's top left corner. A line
// that leans more than the slack in both directions is dropped.
void add_rule(RuleDevice* dev, fz_point a, fz_point b) {
    const double dx = std::fabs(double(a.x) - b.x), dy = std::fabs(double(a.y) - b.y);
    PdfRule r;
    // The second condition rejects a dot, where both differences are 0.
    if (dy <= kAxisSlack && dx > dy) {
        r.horizontal = true;
        // A leaning line is placed at its middle: from (10, 100) to (200, 100.6) on a page
        // starting at 0 it gives `at` 100.3, `from` 10 and `to` 200.
        r.at = (double(a.y) + b.y) / 2 - dev->page.y0;
        r.from = std::min(a.x, b.x) - dev->page.x0;
        r.to = std::max(a.x, b.x) - dev->page.x0;
    } else if (dx <= kAxisSlack && dy > dx) {
        r.horizontal = false;
        r.at = (double(a.x) + b.x) / 2 - dev->page.x0;
        r.from = std::min(a.y, b.y) - dev->page.y0;
        r.to = std::max(a.y, b.y) - dev->page.y0;
    } else {
        return;
    }
    try {
        dev->rules->push_back(r);
    } catch (...) {
    }
}

// A filled shape thin enough to be a rule becomes one along its long side.
void add_thin_box(RuleDevice* dev, const fz_rect& b) {
    const double w = double(b.x1) - b.x0, h = double(b.y1) - b.y0;
    // The short side must be within the limit and the long side above it, so a small square dot is
    // not taken for a rule.
    if (std::min(w, h) > PDF_RULE_MAX_THICKNESS || std::max(w, h) <= PDF_RULE_MAX_THICKNESS) return;
    if (w >= h) {
        // The rule runs along the middle of the box: edges at 100 and 100.8 give 100.4.
        const float y = (b.y0 + b.y1) / 2;
        add_rule(dev, {b.x0, y}, {b.x1, y});
    } else {
        const float x = (b.x0 + b.x1) / 2;
        add_rule(dev, {x, b.y0}, {x, b.y1});
    }
}

void walk_point(PathWalk* w, fz_point p) {
    // Transformed before it enters the box, so that thinness is judged as the shape lies on the
    // page, even when `ctm` rotates it.
    p = fz_transform_point(p, w->ctm);
    if (!w->has_box) {
        w->box = fz_make_rect(p.x, p.y, p.x, p.y);
        w->has_box = true;
    } else {
        w->box = fz_include_point_in_rect(w->box, p);
    }
}

// Judges the finished subpath, then resets the state whether or not a rule came out of it. Strokes
// are left out because their segments were already added one by one.
void end_fill_subpath(PathWalk* w) {
    if (!w->stroke && w->has_box && !w->curved) add_thin_box(w->dev, w->box);
    w->has_box = false;
    w->curved = false;
}

void walk_moveto(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<PathWalk*>(arg);
    // One fill may hold many separate thin shapes. Ending the previous one here lets each be
    // judged by its own box; a common box would be too thick.
    end_fill_subpath(w);
    w->start = w->at = {x, y};
    walk_point(w, w->at);
}

void walk_lineto(fz_context*, void* arg, float x, float y) {
    auto* w = static_cast<PathWalk*>(arg);
    const fz_point to{x, y};
    // A stroked segment is a candidate rule at once, while in a fill the segment just widens the
    // box.
    if (w->stroke) {
        add_rule(w->dev, fz_transform_point(w->at, w->ctm), fz_transform_point(to, w->ctm));
    }
    w->at = to;
    walk_point(w, to);
}

void walk_curveto(fz_context*, void* arg, float, float, float, float, float x3, float y3) {
    auto* w = static_cast<PathWalk*>(arg);
    w->curved = true;
    w->at = {x3, y3};
    // The control points can be left out of the box, since a curved subpath is not turned into a
    // rule.
    walk_point(w, w->at);
}

void walk_closepath(fz_context* ctx, void* arg) {
    auto* w = static_cast<PathWalk*>(arg);
    // Closing a stroke draws the line back to the start. A fill needs nothing, as its start is
    // already in the box.
    if (w->stroke) walk_lineto(ctx, arg, w->start.x, w->start.y);
    w->at = w->start;
}

void walk_rectto(fz_context*, void* arg, float x0, float y0, float x1, float y1) {
    auto* w = static_cast<PathWalk*>(arg);
    end_fill_subpath(w);
    const fz_point c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (w->stroke) {
        // The modulo joins the last corner to the first, giving all four sides.
        for (int i = 0; i < 4; ++i) {
            add_rule(w->dev, fz_transform_point(c[i], w->ctm),
                     fz_transform_point(c[(i + 1) % 4], w->ctm));
        }
    } else {
        // All four corners are needed: under a rotating `ctm`, two opposite ones would not span
        // the whole box.
        for (const auto& p : c)
            walk_point(w, p);
        end_fill_subpath(w);
    }
    w->start = w->at = {x0, y0};
}

void walk_path(fz_context* ctx, RuleDevice* dev, const fz_path* path, fz_matrix ctm, bool stroke) {
    // MuPDF passes the curve forms left null here to the plain curve callback, so they mark the
    // subpath as curved too.
    static const fz_path_walker walker = {walk_moveto, walk_lineto, walk_curveto, walk_closepath,
                                          nullptr,     nullptr,     nullptr,      walk_rectto};
    PathWalk w{};
    w.ctm = ctm;
    w.stroke = stroke;
    w.dev = dev;
    fz_walk_path(ctx, path, &walker, &w);
    // No move follows the last subpath, so it has to be ended here or its rule would be lost.
    end_fill_subpath(&w);
}

void rules_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm,
                     fz_colorspace*, const float*, float, fz_color_params) {
    walk_path(ctx, reinterpret_cast<RuleDevice*>(dev), path, ctm, false);
}

void rules_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*,
                       fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
    // The stroke's width is not looked at: the centre line alone makes the rule.
    walk_path(ctx, reinterpret_cast<RuleDevice*>(dev), path, ctm, true);
}

// Loads a page and its structured text, and collects its rules when `rules` is given; false when
// MuPDF fails.
bool load_layout(fz_context* ctx, fz_document* doc, int number, fz_rect* bounds,
                 fz_stext_page** out, std::vector<PdfRule>* rules) {
    fz_page* page = nullptr;
    fz_stext_page* st = nullptr;
    fz_device* dev = nullptr;
    bool ok = true;
    fz_var(ok);
    fz_var(page);
    fz_var(st);
    fz_var(dev);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, number);
        *bounds = fz_bound_page(ctx, page);
        fz_stext_options opts;
        std::memset(&opts, 0, sizeof opts);
        st = fz_new_stext_page_from_page(ctx, page, &opts);
        if (rules != nullptr) {
            auto* rd = fz_new_derived_device(ctx, RuleDevice);
            dev = &rd->super;
            rd->rules = rules;
            rd->page = *bounds;
            dev->fill_path = rules_fill_path;
            dev->stroke_path = rules_stroke_path;
            fz_run_page(ctx, page, dev, fz_identity, nullptr);
            fz_close_device(ctx, dev);
        }
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        fz_drop_stext_page(ctx, st);
        st = nullptr;
        ok = false;
    }
    *out = st;
    return ok;
}

// ---- Words ----------------------------------------------------------------------------------

// Characters further apart than this start a new word, as in common PDF word extractors.
constexpr double kWordGap = 3.0;

struct CharBox {
    double x0, x1, top, bottom;
};

// Gives the character's box relative to the page's top left corner, with y growing downwards.
CharBox char_box(const fz_stext_line* line, const fz_stext_char* ch, float descender,
                 const fz_rect& page) {
    const fz_rect q = fz_rect_from_quad(ch->quad);
    CharBox b{q.x0 - page.x0, q.x1 - page.x0, q.y0 - page.y0, q.y1 - page.y0};
    // Holds for upright text running left to right. Rotated, mirrored or vertical text keeps the
    // box of its quad, since the baseline rule below would not fit it.
    const bool horizontal = line->wmode == 0 && std::fabs(line->dir.y) < 1e-3 && line->dir.x > 0;
    if (horizontal && ch->size > 0) {
        // Vertical extent from the baseline, the font size and the font's descent.
        const double descent = double(descender) * ch->size;  // negative
        // With the baseline at 700, size 10 and descender -0.2, the descent is -2, the bottom 702
        // and the top 692.
        b.bottom = ch->origin.y - descent - page.y0;
        b.top = b.bottom - ch->size;
    }
    return b;
}

// Fills two results in one pass: `out.text` gets every character, blanks included, while
// `out.words` gets the runs between blanks and gaps.
void walk_page(fz_context* ctx, fz_stext_page* st, const fz_rect& page, PdfPageContent& out) {
    fz_font* last_font = nullptr;
    float last_descender = 0;
    bool first_line = true;
    for (fz_stext_block* block = st->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            // Written before a line, not after it, so the text does not end with an added newline.
            // Lines of different blocks are joined the same way.
            if (!first_line) out.text.push_back('\n');
            first_line = false;
            PdfWord word;
            bool in_word = false;
            auto flush = [&] {
                if (in_word) out.words.push_back(std::move(word));
                // A moved-from word has no dependable content, so a new one replaces it.
                word = PdfWord{};
                in_word = false;
            };
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                append_utf8(out.text, ch->c);
                if (is_blank(ch->c)) {
                    flush();
                    continue;
                }
                // The descender is asked for again just when the font changes, which saves a
                // guarded MuPDF call for most characters of a run.
                if (ch->font != last_font) {
                    last_font = ch->font;
                    last_descender = font_descender(ctx, ch->font);
                }
                const CharBox b = char_box(line, ch, last_descender, page);
                // With a word ending at 100, a character starting at 102.5 joins it and one
                // starting at 103.5 begins a new word. The second test catches text that jumps
                // back to the left of the word.
                if (in_word && (b.x0 - word.x1 > kWordGap || b.x1 < word.x0)) flush();
                if (!in_word) {
                    word.x0 = b.x0;
                    word.x1 = b.x1;
                    word.top = b.top;
                    word.bottom = b.bottom;
                    in_word = true;
                } else {
                    word.x0 = std::min(word.x0, b.x0);
                    word.x1 = std::max(word.x1, b.x1);
                    word.top = std::min(word.top, b.top);
                    word.bottom = std::max(word.bottom, b.bottom);
                }
                append_utf8(word.text, ch->c);
            }
            // The end of a line ends the word, so a word does not run over two lines.
            flush();
        }
    }
}

// Keeps blanks as entries of their own with `blank` set, because `layout_text` needs them to place
// spaces.
void walk_chars(fz_context* ctx, fz_stext_page* st, const fz_rect& page,
                std::vector<PdfChar>& out) {
    fz_font* last_font = nullptr;
    float last_descender = 0;
    for (fz_stext_block* block = st->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                if (ch->font != last_font) {
                    last_font = ch->font;
                    last_descender = font_descender(ctx, ch->font);
                }
                const CharBox b = char_box(line, ch, last_descender, page);
                PdfChar c;
                c.x0 = b.x0;
                c.x1 = b.x1;
                c.top = b.top;
                c.bottom = b.bottom;
                c.size = ch->size;
                c.blank = is_blank(ch->c);
                append_utf8(c.text, ch->c);
                out.push_back(std::move(c));
            }
        }
    }
}

// The pages that text is read from: all of a document up to PDF_TEXT_MAX_PAGES, of a longer one
// its head and its tail. The page count is what the file claims, and a damaged or hostile file
// may claim a billion pages.
std::vector<std::pair<int, int>> text_page_spans(const PdfDocument& doc) {
    const int claimed = std::max(doc.page_count(), 0);
    std::vector<std::pair<int, int>> spans;
    if (claimed <= PDF_TEXT_MAX_PAGES) {
        // A document without pages gives the span 0 to 0, over which the loop does nothing.
        spans.emplace_back(0, claimed);
    } else {
        spans.emplace_back(0, PDF_TEXT_HEAD_PAGES);
        // The tail takes what the head leaves of the allowance, so both spans together make
        // `PDF_TEXT_MAX_PAGES` pages. They cannot overlap, since `claimed` exceeds that number
        // here.
        spans.emplace_back(claimed - (PDF_TEXT_MAX_PAGES - PDF_TEXT_HEAD_PAGES), claimed);
    }
    return spans;
}

// Calls `read(page)` for the pages text is read from; only pages that load count, and a run of
// PDF_TEXT_FAILED_RUN failures ends the reading.
template <class Read>
void for_text_pages(const PdfDocument& doc, Read read) {
    for (const auto& [from, to] : text_page_spans(doc)) {
        // Starts again for each span, so a broken head does not keep the tail from being read.
        int failed_in_a_row = 0;
        for (int i = from; i < to && failed_in_a_row < PDF_TEXT_FAILED_RUN; ++i) {
            try {
                // Errors other than `PdfError`, such as a failed allocation, pass through to the
                // caller.
                read(i);
            } catch (const PdfError&) {
                // A page MuPDF cannot read contributes nothing; the others still count.
                ++failed_in_a_row;
                continue;
            }
            failed_in_a_row = 0;
        }
    }
}

}  // namespace

// ---- Layout text ----------------------------------------------------------------------------

std::string layout_text(std::vector<const PdfChar*> chars) {
    // Sorts pointers, so the caller's characters stay in place; they must outlive this call.
    // Sorting by top first means that the last row is the one candidate for the next character.
    std::stable_sort(chars.begin(), chars.end(),
                     [](const PdfChar* a, const PdfChar* b) { return a->top < b->top; });
    // Lines: each character joins the line it overlaps enough, else starts a new one.
    struct Row {
        double top, bottom;
        std::vector<const PdfChar*> chars;
    };
    std::vector<Row> rows;
    for (const PdfChar* c : chars) {
        Row* into = nullptr;
        if (!rows.empty()) {
            Row& last = rows.back();
            const double overlap = std::min(last.bottom, c->bottom) - std::max(last.top, c->top);
            const double smaller = std::min(last.bottom - last.top, c->bottom - c->top);
            // Against a row from 692 to 702, a raised character from 694 to 700 overlaps by its
            // full 6 and joins; one from 700 to 710 overlaps by 2, less than half of 10, and
            // starts a new row. A character without height gets a row of its own.
            if (overlap >= 0.5 * smaller && smaller > 0) into = &last;
        }
        if (!into) {
            // The row keeps the extent of its first character and is not widened later, so a tall
            // or slanting run cannot pull in the line below.
            rows.push_back({c->top, c->bottom, {}});
            into = &rows.back();
        }
        into->chars.push_back(c);
    }
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r) {
        auto& row = rows[r].chars;
        std::stable_sort(row.begin(), row.end(),
                         [](const PdfChar* a, const PdfChar* b) { return a->x0 < b->x0; });
        if (r > 0) text.push_back('\n');
        bool space = false, any = false;
        double right = 0;
        for (const PdfChar* c : row) {
            if (c->blank) {
                space = true;
                continue;
            }
            // At size 10 a gap above 2 becomes a space; sizes below 1 count as 1. Several blanks
            // make one space, and blanks at the start or end of a row make none.
            if (any && (space || c->x0 - right > 0.2 * std::max(c->size, 1.0))) text.push_back(' ');
            text += c->text;
            // The maximum keeps the right edge when a narrow character lies within a wider one
            // before it; otherwise a false gap would follow.
            right = any ? std::max(right, c->x1) : c->x1;
            any = true;
            space = false;
        }
    }
    return text;
}

// ---- PdfDocument ----------------------------------------------------------------------------

struct PdfDocument::Impl {
    // Borrowed from `thread_context`, which owns it.
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    std::thread::id owner;
    int pages = 0;

    ~Impl() {
        // Closes the document through the opening thread's context, so the object must be
        // destroyed on that thread.
        if (doc) fz_drop_document(ctx, doc);
    }

    // Guards the calls that reach MuPDF. Pages are numbered from 0 in the code and from 1 in the
    // messages.
    void check(int page) const {
        if (std::this_thread::get_id() != owner) {
            throw PdfError("PDF документът е отворен в друга нишка");
        }
        if (page < 0 || page >= pages) {
            throw PdfError("PDF файлът няма страница " + std::to_string(page + 1));
        }
    }
};

namespace {

[[noreturn]] void unreadable_page(int page) {
    throw PdfError("страница " + std::to_string(page + 1) + " от PDF файла не се чете");
}

PdfPageSize size_of(const fz_rect& r) {
    return {double(r.x1 - r.x0), double(r.y1 - r.y0)};
}

// A page's structured text (and its rules, when `rules` is given), dropped with the holder.
// Throws PdfError when the page does not load.
struct LoadedText {
    fz_context* ctx;
    fz_rect bounds{};
    fz_stext_page* text = nullptr;

    LoadedText(fz_context* context, fz_document* doc, int page, std::vector<PdfRule>* rules)
        : ctx(context) {
        if (!load_layout(ctx, doc, page, &bounds, &text, rules) || !text) unreadable_page(page);
    }
    ~LoadedText() { fz_drop_stext_page(ctx, text); }
    LoadedText(const LoadedText&) = delete;
    LoadedText& operator=(const LoadedText&) = delete;
};

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defaulted here because `Impl` is a complete type just in this place. A moved-from
// document has no `impl_` and can merely be destroyed or assigned to.
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

PdfDocument PdfDocument::open(const std::filesystem::path& path) {
    fz_context* ctx = thread_context();
    const std::string name = path.string();
    int failure = 0;
    fz_document* doc = open_pdf(ctx, name.c_str(), &failure);
    // Tested first, because `doc` is null for a password as well.
    if (failure == 2) throw PdfError("PDF файлът е защитен с парола");
    if (!doc) throw PdfError("файлът не може да се отвори като PDF");
    auto impl = std::make_unique<Impl>();
    impl->ctx = ctx;
    impl->doc = doc;
    impl->owner = std::this_thread::get_id();
    impl->pages = count_pages(ctx, doc);
    // `impl` already owns the document, so this throw closes it.
    if (impl->pages < 0) throw PdfError("страниците на PDF файла не могат да се преброят");
    return PdfDocument(std::move(impl));
}

int PdfDocument::page_count() const {
    // Reads the stored count without touching MuPDF, so it needs no thread check.
    return impl_->pages;
}

PdfPageSize PdfDocument::page_size(int page) const {
    impl_->check(page);
    fz_rect r;
    if (!load_bounds(impl_->ctx, impl_->doc, page, &r)) unreadable_page(page);
    return size_of(r);
}

PdfPageContent PdfDocument::page_content(int page) const {
    impl_->check(page);
    const LoadedText loaded(impl_->ctx, impl_->doc, page, nullptr);
    PdfPageContent out;
    out.size = size_of(loaded.bounds);
    walk_page(impl_->ctx, loaded.text, loaded.bounds, out);
    return out;
}

PdfPageLayout PdfDocument::page_layout(int page) const {
    impl_->check(page);
    PdfPageLayout out;
    const LoadedText loaded(impl_->ctx, impl_->doc, page, &out.rules);
    out.size = size_of(loaded.bounds);
    walk_chars(impl_->ctx, loaded.text, loaded.bounds, out.chars);
    std::vector<const PdfChar*> all;
    all.reserve(out.chars.size());
    for (const auto& c : out.chars)
        all.push_back(&c);
    out.text = layout_text(std::move(all));
    return out;
}

std::string PdfDocument::render_png(int page, double dpi) const {
    impl_->check(page);
    fz_context* ctx = impl_->ctx;
    // PDF space has 72 points to the inch, so 150 dpi is a zoom of 2.083.
    fz_buffer* buf = render_page_png(ctx, impl_->doc, page, float(dpi / 72.0));
    if (!buf) {
        throw PdfError("страница " + std::to_string(page + 1) +
                       " от PDF файла не може да се изобрази");
    }
    struct Drop {
        fz_context* ctx;
        fz_buffer* buf;
        ~Drop() { fz_drop_buffer(ctx, buf); }
    } drop{ctx, buf};
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buf, &data);
    // Copies the bytes before `drop` frees the buffer they lie in.
    return std::string(reinterpret_cast<const char*>(data), size);
}

// ---- Whole documents (run/run.h) ------------------------------------------------------------

std::string _pdf_text(const std::filesystem::path& path) {
    const PdfDocument doc = PdfDocument::open(path);
    std::string text;
    bool first = true;
    for_text_pages(doc, [&](int i) {
        // Read before the newline is added, so a page that throws leaves no empty line behind. A
        // readable page without text still adds its newline.
        std::string page = doc.page_content(i).text;
        if (!first) text.push_back('\n');
        first = false;
        text += page;
    });
    return text;
}

std::vector<PdfPageLayout> pdf_layouts(const std::filesystem::path& path) {
    const PdfDocument doc = PdfDocument::open(path);
    std::vector<PdfPageLayout> pages;
    for_text_pages(doc, [&](int i) { pages.push_back(doc.page_layout(i)); });
    return pages;
}

std::vector<std::string> _pdf_page_pngs(const std::filesystem::path& path, int max_pages) {
    const PdfDocument doc = PdfDocument::open(path);
    std::vector<std::string> pages;
    // The limit counts pages tried, not images made: a page that fails is not replaced by a later
    // one. A negative limit gives no pages.
    const int n = std::min(doc.page_count(), std::max(max_pages, 0));
    for (int i = 0; i < n; ++i) {
        try {
            pages.push_back(doc.render_png(i, 150.0));
        } catch (const PdfError&) {
            // Left out: the other pages may still carry the document.
        }
    }
    return pages;
}

PdfComponentsCheck check_pdf_components(const std::filesystem::path& path,
                                        std::string_view expected) {
    PdfComponentsCheck check;
    try {
        const PdfDocument doc = PdfDocument::open(path);
        if (doc.page_count() == 1) {
            const PdfPageContent content = doc.page_content(0);
            check.reader = content.text.find(expected) != std::string::npos;
            // A small rendering is enough to know the renderer works.
            const std::string png = doc.render_png(0, 36);
            check.renderer = png.size() > 8 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
        }
    } catch (const std::exception& e) {
        check.error = e.what();
    }
    return check;
}

}  // namespace tavrix::run
