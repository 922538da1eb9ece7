// The document run: the extraction service, the document reader, the folder run with its naming,
// sorting and duplicates, and the run report. This is the one header other folders include; the
// rest of run/ is private to it.
//
// A run takes every supported document under a chosen folder in a fixed path order, reads each
// through the read cache or the document reader, corrects it with the corrections store, judges
// it for review, checks it for duplicates and gives it a target folder and a readable name; when
// asked, each document is then copied into the sorted tree `_sorted` of the chosen folder, where
// the run report `report.xlsx` also goes. The sources are only ever read.
//
// The extraction service does the reading. It is one small interface with two implementations:
// the HTTPS client of the remote service (base address from VTL_SERVER_URL), made here by
// `make_remote_service`, and the built-in local engine (engine/). Requests and answers are the
// JSON objects of the wire protocol, addressed by path ("/extract", "/extract-lines",
// "/lines-suggest", "/chat", "/version"), so the local engine can also be served over HTTP
// unchanged.
//
// The few PDF and image functions at the end serve the line items and the support services,
// which read the same documents; all MuPDF and libvips use stays inside run/.
#pragma once

#include "common/json.h"
#include "invoice/invoice.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::run {

using common::Json;

// ---------------------------------------------------------------------------------------------
// The extraction service
// ---------------------------------------------------------------------------------------------

// The outcome of one call: the answer object, or a Bulgarian message saying why there is none.
struct ServiceResult {
    std::optional<Json> answer;
    std::string error;
    int status = 0;  // HTTP status when the service answered with an error status, else 0
    // With a busy status (429, 503): the seconds the service asked to wait, when it said.
    std::optional<double> retry_after_s;

    bool ok() const { return answer.has_value(); }
};

class ExtractionService {
  public:
    virtual ~ExtractionService() = default;
    // `path` is one of the protocol's paths; `request` is the body (ignored for "/version").
    // Never throws.
    virtual ServiceResult call(std::string_view path, const Json& request) = 0;
    // How many documents a run reads at once through this service unless the settings say
    // otherwise: a remote service takes several requests at once while each waits on the network.
    virtual std::size_t default_parallel_reads() const { return 4; }
};

// The environment variable that holds the remote service's base address.
inline constexpr std::string_view SERVER_URL_ENV = "VTL_SERVER_URL";

// The remote extraction service at `base_url` (trailing slashes removed). An empty base makes
// every call fail with "Сървърът не е настроен."; every other failure of a call is a Bulgarian
// message in `ServiceResult::error` too. `timeout_s`, when given, replaces the time-out of every
// path (tests use it to try slow answers quickly). The service is thread-safe.
std::unique_ptr<ExtractionService> make_remote_service(
    std::string base_url, std::optional<double> timeout_s = std::nullopt);

// The base address of `service` when it is the remote service (possibly empty text: not
// configured); std::nullopt for any other service, such as the built-in engine.
std::optional<std::string> remote_base_url(const ExtractionService& service);

// ---------------------------------------------------------------------------------------------
// The document reader: one file in, one invoice record and a note out
// ---------------------------------------------------------------------------------------------

// The fields read, and a note: empty when the document was read, otherwise a short Bulgarian
// message that marks the row for review (the record is then the empty one).
struct ReadResult {
    invoice::InvoiceFields fields;
    std::string note;
};

// The media type the service receives for a picture's ending (lower case, without the point):
// png, jpg, jpeg, gif, webp, tif and tiff are read; empty text for any other ending.
std::string_view vision_mime(std::string_view suffix);

// The most characters (code points) of document text sent to the service.
inline constexpr size_t MAX_TEXT = 6000;
// A PDF whose trimmed text has at least this many characters is read from its text.
inline constexpr size_t TEXT_LAYER_MIN = 80;

// Reads one document through `service`: a PDF with a text layer from its text (a weak result is
// read again from the page images, and the first page's layout undoes a swap of issuer and
// recipient), a scanned PDF from images of its pages, a photo or scan from its image. Results are
// kept in memory per (path, modification time in whole seconds) for the life of the process;
// several threads may call it at once. Never throws: every failure is the note.
ReadResult analyze(const std::filesystem::path& path, ExtractionService& service);

// Empties the in-memory cache of `analyze` (when the read cache is cleared) or drops one file
// from it (before a re-read).
void clear_extract_cache();
void forget_extract_cache(const std::filesystem::path& path);

// Text of at most `limit` code points unchanged; longer text keeps its head (60 % of the limit)
// and its tail around a marker that says the middle was left out.
std::string _skasi_tekst(std::string_view text, size_t limit = MAX_TEXT);

// ---------------------------------------------------------------------------------------------
// The folder run
// ---------------------------------------------------------------------------------------------

inline constexpr std::string_view SORTED_DIR = "_sorted";
// Folders of made-up sample documents, which the page creates inside a chosen folder ("Tavrix
// примерни", "Tavrix примерни 2"…). A run of the folder around them leaves them out, so that the
// made-up invoices never join a client's documents; run on their own, they are read as usual.
inline constexpr std::string_view SAMPLES_DIR = "Tavrix примерни";
inline constexpr double REVIEW_THRESHOLD = 0.6;

// One document of a run.
struct FileResult {
    std::filesystem::path src;
    invoice::InvoiceFields fields;
    std::string new_name;
    std::string target_folder;
    bool is_duplicate = false;
    bool needs_review = false;
    bool reviewed = false;
    std::string note;
    // True while `fields.account` / `fields.counter_account` hold what the row payload filled in
    // (account memory or the client's chart) rather than what was read or set by hand; filled
    // accounts are worked out again when the chart or the client changes.
    bool account_filled = false;
    bool counter_filled = false;
};

// One run. `error` is empty unless the run stopped (a copy failed, the folder cannot be read);
// it then holds the Bulgarian message for the user and `applied` stays false.
struct RunReport {
    std::vector<FileResult> results;
    bool applied = false;
    std::string error;
    // Links to files outside the chosen folder, left out of the run.
    std::vector<std::filesystem::path> skipped_links;
    // True when the run was stopped on request: `results` then hold the documents read before
    // the stop (a prefix of the run order) and no copy was made after it.
    bool stopped = false;
    // The number of documents the run found, read or not.
    std::size_t listed = 0;

    std::size_t total() const { return results.size(); }
    std::size_t review_count() const;
    std::size_t duplicate_count() const;
    // Signed totals of the results that count as money in euro: duplicates, pro-formas and other
    // currencies are left out; a missing total counts as 0. Rounded to two decimals.
    double total_amount() const;
};

struct LabelledValue {
    std::string_view label;
    std::string_view value;
};

// File-name templates and sort orders by the label the page shows; the first is the default.
inline constexpr LabelledValue TEMPLATES[] = {
    {"Дата · Доставчик · Номер", "{date}_{supplier}_{number}"},
    {"Доставчик · Дата · Номер", "{supplier}_{date}_{number}"},
};
inline constexpr LabelledValue SORTS[] = {
    {"По месец", "month"},
    {"По доставчик", "supplier"},
    {"По тип", "type"},
};

// How one document is read when the read cache does not know it; the host passes the document
// reader bound to its extraction service. It must not throw (failures are notes).
using Reader = std::function<ReadResult(const std::filesystem::path&)>;
// Called before each document with its position (from 1), the number of documents and its name.
using Progress =
    std::function<void(std::size_t position, std::size_t count, const std::string& file_name)>;

// The most documents one run reads at once, whatever the settings say.
inline constexpr std::size_t MAX_PARALLEL_READS = 16;

// How a run is carried out; the defaults read one document at a time and never stop.
struct RunControl {
    // Documents read at once (1 to MAX_PARALLEL_READS; 0 counts as 1). The reader is then
    // called from that many threads at once and must be safe for it.
    std::size_t parallel_reads = 1;
    // Checked before each document is started and before each copy; once true, no further
    // document is started or copied, documents already being read are waited for, and the run
    // answers with `stopped`.
    const std::atomic<bool>* stop = nullptr;
    // The client company the run is made for (the client field as typed, trimmed); it takes
    // part in the review rule. Empty: no client.
    std::string client;
};

// Makes `row` from a fresh reading of its document, the same way in the folder run and when
// re-reading chosen rows: `correction` (the document's entry in the corrections store, or null) is
// applied over the reading; the row takes the fields and the reader's note, forgets accounts
// filled earlier and is judged for review. It needs review when the reader left a note, the
// reading's confidence is below `threshold`, the issuer's company number fails its check digits,
// or a client company number is given and neither party is that company (a fiscal receipt without
// a recipient number aside). A correction marked `reviewed` over a reading without a note makes
// the row reviewed and not for review.
void settle_reading(FileResult& row, ReadResult read, const Json* correction,
                    std::string_view client, double threshold = REVIEW_THRESHOLD);

// Whether a reading goes into the read cache (when its document's hash is known): its supplier or
// its invoice number is not blank, and it has a supplier or a total.
bool worth_caching(const invoice::InvoiceFields& rec);

// Runs over `folder`. Documents are taken in a fixed path order (component by component,
// lower-cased); earlier output (anything under `_sorted` or `_duplicates`) is never read again.
// Several documents may be read at once (`RunControl::parallel_reads`): only the reading itself
// overlaps; everything that depends on the order (duplicates, name suffixes, the read cache's
// order of entries, the progress lines) is still decided in path order, so the outcome is the
// same as reading one document at a time.
//
// A `_sorted`, `_sorted/_duplicates` or `_sorted/report.xlsx` that is a link or resolves outside
// `folder` stops the run before anything is read or written, with `error`. Reader failures become
// notes and never stop the run. When `apply` is true the documents are copied into
// `folder`/_sorted; the first copy that fails stops the run with `error` naming the file (copies
// made before it stay). A folder that cannot be read gives a report with `error` and no results.
// A run stopped on request answers the documents read so far. Never throws.
RunReport process_folder(const std::filesystem::path& folder, std::string_view name_template,
                         std::string_view sort_order, bool apply, const Reader& reader,
                         double threshold = REVIEW_THRESHOLD, const Progress& progress = {},
                         const RunControl& control = {});

// Calls `work(i)` for every i below `count` on up to `parallel` threads (the calling thread
// alone when `parallel` is 1 or less), starting them in order of i, and returns once all are
// done. `work` must not throw.
void run_in_parallel(std::size_t count, std::size_t parallel,
                     const std::function<void(std::size_t)>& work);

// An extraction service in front of another that copes with a busy service: an answer 429 or 503
// lowers the number of calls let through at once (to half, at least one), waits what the answer's
// Retry-After asks (at most MAX_BUSY_WAIT_S; DEFAULT_BUSY_WAIT_S when it does not say) and asks
// again, at most BUSY_RETRIES times; the last answer stands. Each answer that is not busy lets one
// more call through again, up to `max_in_flight`. Thread-safe; the inner service must be too.
class BusyBackoff : public ExtractionService {
  public:
    static constexpr int BUSY_RETRIES = 2;
    static constexpr double MAX_BUSY_WAIT_S = 30;
    static constexpr double DEFAULT_BUSY_WAIT_S = 2;
    // Waits the given seconds; tests pass one that records and returns at once.
    using Wait = std::function<void(double seconds)>;

    BusyBackoff(ExtractionService& inner, std::size_t max_in_flight, Wait wait = {});

    ServiceResult call(std::string_view path, const Json& request) override;
    std::size_t default_parallel_reads() const override { return max_; }

    // The calls let through at once now (for tests and the benchmark).
    std::size_t limit() const;

  private:
    ExtractionService& inner_;
    const std::size_t max_;
    Wait wait_;
    mutable std::mutex mutex_;
    std::condition_variable free_;
    std::size_t limit_;
    std::size_t in_flight_ = 0;
};

// The documents a run reads at once: the setting `parallel_reads` when it is a number of at least
// 1, else the service's default; at most MAX_PARALLEL_READS.
std::size_t parallel_reads_setting(const Json& config, const ExtractionService& service);

// The new file name of a record under a template, with `ending` (".pdf") appended.
std::string build_name(const invoice::InvoiceFields& rec, std::string_view name_template,
                       std::string_view ending);

// The sub-folder of `_sorted` for a record: its month, supplier or type.
std::string target_folder(const invoice::InvoiceFields& rec, std::string_view sort_order);

// ---------------------------------------------------------------------------------------------
// The run report: a one-sheet workbook that lists what a run did with each document (old and
// new name, target folder, main fields, confidence, status), colours the rows that need
// attention and ends with a total line. Nothing reads it back; it is the user's record.
// ---------------------------------------------------------------------------------------------

inline constexpr std::string_view REPORT_FILE = "report.xlsx";

struct ReportWritten {
    std::filesystem::path path;
    std::string error;  // empty when written; else an English reason for the log
};

// Writes the workbook to `path`, creating missing parent folders and replacing an earlier file
// only once the new one is complete. A failure leaves any earlier report in place and is
// answered in `error`; it never throws.
ReportWritten write_report(const RunReport& report, const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// PDF pages and images for the other subsystems
//
// Coordinates are PDF points with the origin at the top-left corner of the page (y grows down).
// Character boxes follow the usual PDF-text convention: a character spans from its origin to its
// advance horizontally, and vertically from the baseline plus the font's descent up by the font
// size, so `top` and `bottom` do not depend on the glyph's ink.
// ---------------------------------------------------------------------------------------------

// A MuPDF failure: the file is not a PDF, is damaged, needs a password, or a page failed. The
// message is Bulgarian and fit for a note; MuPDF's own English text goes to stderr only when
// TAVRIX_PDF_DEBUG is set.
class PdfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PdfPageSize {
    double width = 0, height = 0;
};

// One character of a page with its box. Blank characters are kept: they tell where a writer put a
// space.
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

// The text of a document's pages in page order, joined with one "\n": all pages of a document of
// up to 100 pages, of a longer one the first 80 and the last 20; reading stops after 10 pages in a
// row that do not load. A page without text gives empty text, a page that does not load gives
// nothing. Throws PdfError when the file cannot be opened.
std::string _pdf_text(const std::filesystem::path& path);

// The layout of the same pages that _pdf_text reads, from one opening of the file; a page that
// does not load is left out. Throws PdfError when the file cannot be opened.
std::vector<PdfPageLayout> pdf_layouts(const std::filesystem::path& path);

// PNG images of the pages from the first, at most `max_pages`, at 150 dots per inch. A page that
// cannot be rendered is left out. Throws PdfError when the file cannot be opened.
std::vector<std::string> _pdf_page_pngs(const std::filesystem::path& path, int max_pages = 15);

// The start-up check of the PDF components on a one-page document: `reader` when the page's text
// holds `expected`, `renderer` when the page renders as a PNG image. When the document does not
// open, has another number of pages or a step fails, what was not found stays false, and a failure
// leaves its reason in `error`.
struct PdfComponentsCheck {
    bool reader = false;
    bool renderer = false;
    std::string error;
};
PdfComponentsCheck check_pdf_components(const std::filesystem::path& path,
                                        std::string_view expected);

struct ShrunkImage {
    std::string data;
    std::string media_type;
};

// Prepares an image for the extraction service: decodes it (the first page of a multi-page TIFF),
// turns it upright by its EXIF orientation, converts it to 8-bit RGB unless it is 8-bit greyscale
// (CMYK through a colour profile; transparency is laid on white), scales it with a bicubic kernel
// so that the longer side is at most `longest` pixels (each new side is the old side times the
// factor, truncated, at least 1) and encodes it as JPEG quality 88 with "image/jpeg". Any failure
// on the way returns `data` and `media_type` unchanged. Thread-safe; never throws.
ShrunkImage _shrink_image(std::string_view data, std::string_view media_type, int longest = 2000);

}  // namespace tavrix::run
