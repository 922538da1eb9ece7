// Helpers shared by the writers for accounting programs (Microinvest, Algos) and the pre-check;
// private to exports/.
#pragma once

#include "exports/exports.h"

#include <string>
#include <string_view>

namespace tavrix::exports {

// The counterparty of a document: for a sale the recipient, otherwise the issuer.
struct Party {
    std::string name;
    std::string eik;  // digits only
    std::string vat_number;
};
Party _party(const run::InvoiceFields& fields, bool sale);

// The recipient's VAT number for a sale: a foreign number (two letters other than BG) as it
// stands without spaces; otherwise "BG" and the nine or ten digits of a company number (the
// first nine of a 13-digit branch number); empty for anything else.
std::string _recipient_vatno(std::string_view recipient_eik);

// The magnitude of an amount by the record's own rule (a credit note's value as a magnitude,
// other types as read); 0 when absent.
double _magnitude(const std::optional<double>& value, std::string_view doc_type);

// Writes the whole text to `path` through a temporary sibling renamed over it, creating the
// folder first. Throws std::runtime_error with a Bulgarian message naming the file.
void _write_export(const fs::path& path, std::string_view text);

}  // namespace tavrix::exports
