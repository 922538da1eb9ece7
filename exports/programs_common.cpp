// Counterparty and sign helpers of the writers for accounting programs.

#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <cmath>
#include <exception>

namespace tavrix::exports {

// Turns a read document into what a posting needs: the other party, the size of an amount, whether
// to book the document, and how to split its base. _admission is the gate, and its first failing
// test decides the outcome. Nothing here keeps state between calls.
Party _party(const invoice::InvoiceFields& fields, bool sale) {
    Party party;
    if (sale) {
        party.name = fields.recipient;
        party.eik = counterparties::_digits(fields.recipient_eik);
        party.vat_number = _recipient_vatno(fields.recipient_eik);
    } else {
        party.name = fields.supplier;
        party.eik = counterparties::_digits(fields.eik);
        party.vat_number = counterparties::_supplier_vatno(fields);
    }
    return party;
}

double _magnitude(const std::optional<double>& value, std::string_view doc_type) {
    const auto v = invoice::_velichina(value, doc_type);
    // An absent amount and a true 0.0 look the same to the caller, who must test the optional to
    // tell them apart.
    return v ? *v : 0.0;
}

Admission _admission(const run::FileResult& result, std::string_view client,
                     std::string* direction) {
    const auto& f = result.fields;
    // Tested first, so a document that is not exportable is never counted as skipped, even when
    // its date is bad too.
    if (!_exportable(result)) return Admission::never;
    // A date that is not YYYY-MM-DD would give empty dates and a broken period.
    if (!_iso_date_valid(f.date) || !f.amount_total) return Admission::skipped;
    if (direction == nullptr) return Admission::booked;
    *direction = counterparties::classify_direction(f, client);
    // The caller's string is already overwritten here, so read it only after booked.
    if (*direction != invoice::DIR_SALE && *direction != invoice::DIR_PURCHASE) {
        return Admission::skipped;
    }
    return Admission::booked;
}

std::optional<LineSplit> _split_of(const SplitSource& splits, const run::FileResult& result,
                                   std::string_view client) {
    if (!splits) return std::nullopt;
    try {
        return splits(result, client);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tavrix::exports
