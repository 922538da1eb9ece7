// The folder run: every supported document under a chosen folder becomes one row.
//
// Documents are taken in a fixed path order (component by component, lower-cased), read through
// the read cache or the reader, corrected by the corrections store, judged for review, checked
// for duplicates (supplier, number, total, date and type) and given a target folder and a readable
// name that is unique inside that folder. When asked, each document is then copied into the
// sorted tree `_sorted` of the chosen folder; the sources are only ever read. Earlier output
// (anything under `_sorted` or `_duplicates`) is never read again.
//
// Several documents may be read at once (`RunControl::parallel_reads`): only the reading itself
// overlaps; everything that depends on the order (duplicates, name suffixes, the read cache's
// order of entries, the progress lines) is still decided in path order, so the outcome is the
// same as reading one document at a time. A run can be stopped between documents; it then
// answers the documents read so far.
#pragma once

#include "invoice/invoice.h"
#include "run/reader.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::run {

inline constexpr std::string_view SORTED_DIR = "_sorted";
// Folders of made-up sample documents, which the page creates inside a chosen folder ("Tavrix
// примерни", "Tavrix примерни 2"…). A run of the folder around them leaves them out, so that the
// made-up invoices never join a client's documents; run on their own, they are read as usual.
inline constexpr std::string_view SAMPLES_DIR = "Tavrix примерни";
inline constexpr std::string_view DUPLICATES_DIR = "_duplicates";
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
    // part in the review rule (`needs_review`). Empty: no client.
    std::string client;
};

// Whether a row needs review. It does when the reader left a note, the reading's confidence is
// below `threshold`, or the issuer's company number fails its check digits. When `client` holds
// a company number (9 or more digits), it also does when neither the issuer (EIK, or the digits
// of the VAT number when there is no EIK) nor the recipient is that company: the reading then
// took a party from somewhere else, or the document is not the client's. A branch number counts
// for its company. A fiscal receipt with no recipient number names nobody as its buyer and is
// judged without this rule. The folder run and re-reading both decide with this function.
bool needs_review(const invoice::InvoiceFields& rec, std::string_view note, std::string_view client,
                  double threshold = REVIEW_THRESHOLD);

// Makes `row` from a fresh reading of its document, the same way in the folder run and when
// re-reading chosen rows: `correction` (the document's entry in the corrections store, or null) is
// applied over the reading with `_apply_override`; the row takes the fields and the reader's note,
// forgets accounts filled earlier and is judged with `needs_review`. A correction marked
// `reviewed` over a reading without a note makes the row reviewed and not for review.
void settle_reading(FileResult& row, ReadResult read, const Json* correction,
                    std::string_view client, double threshold = REVIEW_THRESHOLD);

// Whether a reading goes into the read cache (when its document's hash is known): it is not
// headless (`_bez_glava`) and it has a supplier or a total.
bool worth_caching(const invoice::InvoiceFields& rec);

// Runs over `folder`. A `_sorted`, `_sorted/_duplicates` or `_sorted/report.xlsx` that is a link
// or resolves outside `folder` stops the run before anything is read or written, with `error`.
// Reader failures become notes and never stop the run. When `apply` is true
// the documents are copied into `folder`/_sorted; the first copy that fails stops the run with
// `error` naming the file (copies made before it stay). A folder that cannot be read gives a
// report with `error` and no results. Never throws.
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

// The supported documents under `folder` in run order. Links to folders are followed once
// (never into a loop); sub-folders that cannot be read are skipped. Links to files outside
// `folder` are left out (and listed in `skipped_links` when given).
std::vector<std::filesystem::path> _list_documents(
    const std::filesystem::path& folder,
    std::vector<std::filesystem::path>* skipped_links = nullptr);

// A file-name-safe form of `text`: forbidden characters deleted, blanks turned into "_", cut to
// `max_len` characters; "Unknown" when nothing is left.
std::string slug(std::string_view text, std::size_t max_len = 40);

// The new file name of a record under a template, with `ending` (".pdf") appended.
std::string build_name(const invoice::InvoiceFields& rec, std::string_view name_template,
                       std::string_view ending);

// The sub-folder of `_sorted` for a record: its month, supplier or type.
std::string target_folder(const invoice::InvoiceFields& rec, std::string_view sort_order);

}  // namespace tavrix::run
