// Helpers shared by the writers for accounting programs (Microinvest, Algos) and the pre-check;
// private to exports/.
#pragma once

#include "exports/exports_private.h"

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

}  // namespace tavrix::exports
