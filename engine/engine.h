// The local extraction engine: reads invoice fields, line items, account suggestions and help
// answers on this machine, with no document leaving it.
//
// It serves the same calls as the remote extraction service ("/extract", "/extract-lines",
// "/lines-suggest", "/chat", "/version") with the same request and answer objects, so the reader
// cannot tell the two apart, and `tavrix-extractd` can put it behind HTTP unchanged. Document text
// is read by rules over a layout of lines and column segments; page images are first read by
// Tesseract (Bulgarian and English), whose word boxes give the same layout. The engine keeps no
// state between calls apart from one OCR instance per thread.
#pragma once

#include "common/json.h"
#include "run/run.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::engine {

using common::Json;

// One run of text on a line, separated from its neighbours by a wide gap. `x0`/`x1` are in
// character columns: for plain text the column index, for OCR the pixel position divided by the
// page's typical character width, so that the same gap rules serve both.
struct Segment {
    std::string text;
    double x0 = 0;
    double x1 = 0;
};

struct LayoutLine {
    std::vector<Segment> segments;
    std::string text() const;  // the segments joined with two spaces
};

// A document as lines of segments, top to bottom.
struct Layout {
    std::vector<LayoutLine> lines;
    bool from_ocr = false;  // read by OCR from page images, not taken from a text layer
};

// One word read by OCR with its box in pixels.
struct OcrWord {
    std::string text;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int line = 0;  // index of the OCR text line the word belongs to
};

// The fields of one document as the service answers them, before they become a record.
struct DocFields {
    std::string supplier, eik, vat_full, recipient, recipient_eik;
    std::string date, invoice_number, doc_type, currency, payment_method;
    std::optional<double> amount_total, vat, base;
    double confidence = 0.0;
    // The VAT rates printed beside the VAT that was taken (fractions; empty when none was).
    std::vector<double> rates;
    // What the checks found against the reading, in short English words ("no date", "amounts
    // disagree"); each one keeps the confidence below the review threshold.
    std::vector<std::string> doubts;
};

// Layout from plain document text: one line per text line, segments split at runs of two or more
// spaces or tabs.
Layout layout_from_text(std::string_view text);
// Layout from OCR words: text lines of one row of the page are merged, segments split at wide gaps.
Layout layout_from_words(const std::vector<OcrWord>& words);

// Every field rule applied to one layout, including the confidence. `today` (YYYY-MM-DD) is the
// day a document's date is judged against; empty takes the system's date.
DocFields extract_fields(const Layout& layout, std::string_view today = {});
// The service's `fields` object for a result.
Json fields_json(const DocFields& fields);

// Rule helpers, public for their tests.
// An amount in the usual printed forms ("1 234,56", "1.234,56", "1,234.56", "1234.56", "-12,5");
// std::nullopt for anything else.
std::optional<double> parse_amount(std::string_view text);
// The first date found in `text` as YYYY-MM-DD ("12.03.2026 г.", "2026-03-12", "12 март 2026",
// "March 12, 2026"); empty when there is none or it is not a real calendar date.
std::string parse_date(std::string_view text);
// "credit", "debit", "proforma", "receipt", "invoice" from a title, or empty.
std::string doc_type_from_title(std::string_view text);
// Whether the head of a page (its first lines) carries a title that names the document's type.
bool has_title(const Layout& layout);
// The first VAT number with one of the 28 EU prefixes in `text`, without spaces; empty if none.
std::string find_vat_number(std::string_view text);

// The largest image OCR takes, in pixels: a page at 600 dots per inch, or a 40-megapixel
// photograph. Decoding and reading cost memory and time in proportion to the pixels, whatever
// the size of the encoded file, so larger images are refused from their header alone.
inline constexpr long long MAX_IMAGE_PIXELS = 40'000'000;

// OCR of one encoded image (JPEG, PNG or TIFF). Fails (empty, with a Bulgarian reason in `error`)
// when the image cannot be decoded, has more than MAX_IMAGE_PIXELS pixels or the OCR data cannot
// be loaded.
// How Tesseract divides a page before reading it: into blocks and columns of its own finding (an
// unevenly lit page evened out first), or as one block of text lines across the page, as the
// camera or scanner took it.
enum class OcrLayout { automatic, one_block };

std::vector<OcrWord> ocr_image(std::string_view encoded, std::string* error,
                               OcrLayout how = OcrLayout::automatic);
// The top third of a page image read again at half size, for a title set in letters too large
// for Tesseract to take for text at the page's own size. Word boxes are in the image's pixels.
// Fails as ocr_image does.
std::vector<OcrWord> ocr_title_band(std::string_view encoded, std::string* error);

// Document text as the engine reads it: cut to the document reader's own limit (its beginning
// and end), without ever holding more than a few times that limit.
std::string engine_cut_text(std::string_view text);

// Line items from a layout, as the service's `redove` list.
Json lines_from_layout(const Layout& layout);
// Suggestions for `/lines-suggest`: every line with its most similar account.
Json suggest_accounts(const Json& request);
// The assistant's answer to the last user message of `/chat`.
Json chat_reply(const Json& request);

// The local engine behind the service interface. Thread-safe: each thread gets its own OCR
// instance. Failures come back as `ServiceResult.error` in Bulgarian with an HTTP-like status:
// 400 for a malformed request, 404 for an unknown path, 422 for an image that cannot be read or
// missing OCR data, 500 for an internal fault. It never throws. OCR is fast only when the
// process started with OMP_THREAD_LIMIT=1 in its environment.
class LocalExtractionService : public run::ExtractionService {
  public:
    run::ServiceResult call(std::string_view path, const Json& request) override;
    // One document per core: the engine's reading is all computation on this machine.
    std::size_t default_parallel_reads() const override;
};

std::unique_ptr<run::ExtractionService> make_local_service();

// Tesseract's OpenMP threads must be limited before the OpenMP runtime starts, which happens when
// the process loads; setting the variable later has no effect. Called first thing in main(): when
// OMP_THREAD_LIMIT is unset it sets it to 1 and starts the same program again with `argv`. Returns
// only when the variable was already set or the restart failed (reported on stderr).
void restart_with_ocr_thread_limit(char** argv);

}  // namespace tavrix::engine
