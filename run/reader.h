// The document reader: one file in, one invoice record and a note out.
//
// A PDF with a text layer is read from its text, a scanned PDF from images of its pages, a photo
// or scan from its image; the extraction service does the reading. The note is empty when the
// document was read, otherwise a short Bulgarian message that marks the row for review; with a
// note the record is the empty one. `analyze` never throws.
//
// A PDF read from its text gets two safeguards: a weak result is read again from the page
// images, and the layout of the first page undoes a swap of issuer and recipient. Results are
// kept in memory per (path, modification time) for the life of the process; several threads may
// call `analyze` at once.
#pragma once

#include "invoice/invoice.h"
#include "run/service.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix::run {

struct ReadResult {
    invoice::InvoiceFields fields;
    std::string note;
};

// File endings a folder run reads (lower case).
inline constexpr std::string_view SUPPORTED[] = {".pdf", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};

// Image endings the service reads (lower case, without the point) and their media types.
inline constexpr std::pair<std::string_view, std::string_view> VISION_MIME[] = {
    {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
    {"webp", "image/webp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"}};

// The media type of an ending by VISION_MIME; empty for an ending the service cannot read.
std::string_view vision_mime(std::string_view suffix);

// What a file holds by its first bytes: "pdf", "jpg", "png", "gif", "webp" or "tiff"; empty when
// the content is none of these (or cannot be read). The reader trusts it over the file's ending.
std::string content_kind(const std::filesystem::path& path);

// The most characters (code points) of document text sent to the service.
inline constexpr size_t MAX_TEXT = 6000;
// A PDF whose trimmed text has at least this many characters is read from its text.
inline constexpr size_t TEXT_LAYER_MIN = 80;
inline constexpr std::string_view SKASI_MARKER = "[…пропуснат текст от средата на документа…]";

inline constexpr std::string_view NOTE_SCAN_NOT_RENDERED =
    "сканиран PDF — не можах да го конвертирам";

// Reads one document through `service`, using and filling the in-memory cache keyed by
// (path, modification time in whole seconds).
ReadResult analyze(const std::filesystem::path& path, ExtractionService& service);

// The routing without the in-memory cache. Never throws.
ReadResult _analyze_raw(const std::filesystem::path& path, ExtractionService& service);

// Text of at most `limit` code points unchanged; longer text keeps its head (60 % of the limit)
// and its tail around a marker that says the middle was left out.
std::string _skasi_tekst(std::string_view text, size_t limit = MAX_TEXT);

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

// Empties the in-memory cache (clearing the read cache) or drops one file from it (re-reading).
void clear_extract_cache();
void forget_extract_cache(const std::filesystem::path& path);

}  // namespace tavrix::run
