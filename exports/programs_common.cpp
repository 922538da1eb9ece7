// Counterparty and sign helpers of the writers for accounting programs.

#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <cmath>

namespace tavrix::exports {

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
    return v ? *v : 0.0;
}

}  // namespace tavrix::exports
