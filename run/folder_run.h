// The folder run: every supported document under a chosen folder becomes one row.
//
// Documents are taken in a fixed path order (component by component, lower-cased), read through
// the read cache or the reader, corrected by the corrections store, judged for review, checked
// for duplicates (supplier, number, total, date and type) and given a target folder and a readable
// name that is unique inside that folder. When asked, each document is then copied into the
// sorted tree `_sorted` of the chosen folder; the sources are only ever read. Earlier output
// (anything under `_sorted` or `_duplicates`) is never read again.
#pragma once

#include "run/invoice.h"
#include "run/reader.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::run {

inline constexpr std::string_view SORTED_DIR = "_sorted";
inline constexpr std::string_view DUPLICATES_DIR = "_duplicates";
inline constexpr double REVIEW_THRESHOLD = 0.6;

// One document of a run.
struct FileResult {
    std::filesystem::path src;
    InvoiceFields fields;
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

// Runs over `folder`. A `_sorted`, `_sorted/_duplicates` or `_sorted/report.xlsx` that is a link
// or resolves outside `folder` stops the run before anything is read or written, with `error`.
// Reader failures become notes and never stop the run. When `apply` is true
// the documents are copied into `folder`/_sorted; the first copy that fails stops the run with
// `error` naming the file (copies made before it stay). A folder that cannot be read gives a
// report with `error` and no results. Never throws.
RunReport process_folder(const std::filesystem::path& folder, std::string_view name_template,
                         std::string_view sort_order, bool apply, const Reader& reader,
                         double threshold = REVIEW_THRESHOLD, const Progress& progress = {});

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
std::string build_name(const InvoiceFields& rec, std::string_view name_template,
                       std::string_view ending);

// The sub-folder of `_sorted` for a record: its month, supplier or type.
std::string target_folder(const InvoiceFields& rec, std::string_view sort_order);

}  // namespace tavrix::run
