// The document run, private to run/: the reader's routing and its safeguards, the folder run's
// listing, names and review rule, and the run report's status text.
#pragma once

#include "run/run.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::run {

// ---- The document reader ----------------------------------------------------------------------

// File endings a folder run reads (lower case).
inline constexpr std::string_view SUPPORTED[] = {".pdf", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};

// Image endings the service reads (lower case, without the point) and their media types.
inline constexpr std::pair<std::string_view, std::string_view> VISION_MIME[] = {
    {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
    {"webp", "image/webp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"}};

// What a file holds by its first bytes: "pdf", "jpg", "png", "gif", "webp" or "tiff"; empty when
// the content is none of these (or cannot be read). The reader trusts it over the file's ending.
std::string content_kind(const std::filesystem::path& path);

inline constexpr std::string_view SKASI_MARKER = "[…пропуснат текст от средата на документа…]";

inline constexpr std::string_view NOTE_SCAN_NOT_RENDERED =
    "сканиран PDF — не можах да го конвертирам";

// The routing of `analyze` without the in-memory cache. Never throws.
ReadResult _analyze_raw(const std::filesystem::path& path, ExtractionService& service);

// True when both supplier and invoice number are empty after trimming; such a result is never
// stored in the read cache.
bool _bez_glava(const invoice::InvoiceFields& rec);

// True when at least two of supplier, invoice number, date (empty after trimming) and total
// (none) are missing: the reading failed.
bool _slab_rezultat(const invoice::InvoiceFields& rec);

// The record with issuer and recipient swapped when the first page of the PDF at `path` proves
// them swapped (each company number printed under the other side's label); otherwise unchanged.
// Never throws.
invoice::InvoiceFields _razmeneni_strani(const std::filesystem::path& path,
                                         invoice::InvoiceFields rec);

// ---- The folder run ---------------------------------------------------------------------------

inline constexpr std::string_view DUPLICATES_DIR = "_duplicates";

// Whether a row needs review. It does when the reader left a note, the reading's confidence is
// below `threshold`, or the issuer's company number fails its check digits. When `client` holds
// a company number (9 or more digits), it also does when neither the issuer (EIK, or the digits
// of the VAT number when there is no EIK) nor the recipient is that company: the reading then
// took a party from somewhere else, or the document is not the client's. A branch number counts
// for its company. A fiscal receipt with no recipient number names nobody as its buyer and is
// judged without this rule. The folder run and re-reading both decide with this function.
bool needs_review(const invoice::InvoiceFields& rec, std::string_view note, std::string_view client,
                  double threshold = REVIEW_THRESHOLD);

// The supported documents under `folder` in run order. Links to folders are followed once
// (never into a loop); sub-folders that cannot be read are skipped. Links to files outside
// `folder` are left out (and listed in `skipped_links` when given).
std::vector<std::filesystem::path> _list_documents(
    const std::filesystem::path& folder,
    std::vector<std::filesystem::path>* skipped_links = nullptr);

// A file-name-safe form of `text`: forbidden characters deleted, blanks turned into "_", cut to
// `max_len` characters; "Unknown" when nothing is left.
std::string slug(std::string_view text, std::size_t max_len = 40);

// ---- The run report ---------------------------------------------------------------------------

// The status column's text of one result: its state, then " — " and the note when there is one.
std::string _report_status(const FileResult& r);

}  // namespace tavrix::run
