// The document reader: one file in, one invoice record and a note out.
//
// A PDF with a text layer is read from its text, a scanned PDF from images of its pages, a photo
// or scan from its image; the extraction service does the reading. The note is empty when the
// document was read, otherwise a short Bulgarian message that marks the row for review; with a
// note the record is the empty one. `analyze` never throws.
#pragma once

#include "run/invoice.h"
#include "run/service.h"

#include <filesystem>
#include <string>

namespace tavrix::run {

struct ReadResult {
    InvoiceFields fields;
    std::string note;
};

// Reads one document through `service`, using and filling the in-memory cache keyed by
// (path, modification time in whole seconds).
ReadResult analyze(const std::filesystem::path& path, ExtractionService& service);

// True when both supplier and invoice number are empty after trimming; such a result is never
// stored in the read cache.
bool _bez_glava(const InvoiceFields& rec);

// Empties the in-memory cache (clearing the read cache) or drops one file from it (re-reading).
void clear_extract_cache();
void forget_extract_cache(const std::filesystem::path& path);

}  // namespace tavrix::run
