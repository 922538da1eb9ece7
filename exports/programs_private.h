// Helpers shared by the writers for accounting programs (Microinvest, Algos) and the pre-check;
// private to exports/.
#pragma once

#include "exports/exports_private.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::exports {

// The counterparty of a document: for a sale the recipient, otherwise the issuer.
struct Party {
    std::string name;
    std::string eik;  // digits only
    std::string vat_number;
};
Party _party(const invoice::InvoiceFields& fields, bool sale);

// The magnitude of an amount by the record's own rule (a credit note's value as a magnitude,
// other types as read); 0 when absent.
double _magnitude(const std::optional<double>& value, std::string_view doc_type);

// Whether an accounting program's export books a document. Duplicates and pro-formas are never
// exported and not counted; a document without a valid YYYY-MM-DD date or without a total is
// skipped, and so is one whose direction is undecided when `direction` is given, which then
// receives the decided direction ("приходна" or "разходна").
enum class Admission { never, skipped, booked };
Admission _admission(const run::FileResult& result, std::string_view client,
                     std::string* direction = nullptr);

// The split a writer posts a document's base by: none without a source, or when its lines
// cannot be read (the document is then posted without a split).
std::optional<LineSplit> _split_of(const SplitSource& splits, const run::FileResult& result,
                                   std::string_view client);

}  // namespace tavrix::exports
