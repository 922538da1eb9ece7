// Counterparty, sign and file helpers of the writers for accounting programs.

#include "common/files.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <cmath>
#include <stdexcept>
#include <system_error>

namespace tavrix::exports {

std::string _recipient_vatno(std::string_view recipient_eik) {
    std::string compact;
    for (char c : recipient_eik) {
        if (c != ' ' && c != '\t') compact += c;
    }
    auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (compact.size() >= 2 && is_letter(compact[0]) && is_letter(compact[1])) {
        const std::string prefix = common::to_upper(compact.substr(0, 2));
        if (prefix != "BG") return compact;
    }
    const std::string digits = counterparties::_digits(recipient_eik);
    if (digits.size() == 9 || digits.size() == 10) return "BG" + digits;
    if (digits.size() == 13) return "BG" + digits.substr(0, 9);
    return {};
}

Party _party(const run::InvoiceFields& fields, bool sale) {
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
    const auto v = run::_velichina(value, doc_type);
    return v ? *v : 0.0;
}

void _write_export(const fs::path& path, std::string_view text) {
    try {
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        common::atomic_write(path, text);
    } catch (const std::exception& e) {
        throw std::runtime_error("Файлът " + path.string() + " не можа да се запише (" + e.what() +
                                 ").");
    }
}

}  // namespace tavrix::exports
