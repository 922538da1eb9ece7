// Microinvest XML: one accounting operation per document, with its complete booking.

#include "common/amount.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <cmath>

namespace tavrix::exports {
namespace {

// Builds one XML text from the admitted results, each giving a single Accounting block, and writes
// it in one call at the end. A block is first worked out as a list of entries without the
// document's sign, then printed with that sign. The entries share one split of the total into base
// and VAT, and only purchases may spread the base over several accounts. Values reach the text
// through attr, which does not escape, so free text has to pass through _mi_esc first.
constexpr std::string_view CRLF = "\r\n";

// The amount does not carry the document's sign yet; _mi_xml_one multiplies it in when it prints
// the entry. The direction is a view of a string literal, so it stays valid.
struct Entry {
    std::string account;
    std::string_view direction;  // "Debit" or "Credit"
    double amount;
};

// The leading blank lets calls be chained right after an element name. The value goes in as it is,
// so a quote or an ampersand in it would break the document.
std::string attr(std::string_view name, std::string_view value) {
    std::string out(" ");
    out += name;
    out += "=\"";
    out += value;
    out += '"';
    return out;
}

}  // namespace

std::string_view mi_xml_doctype(std::string_view doc_type) {
    if (doc_type == "debit") return "2";
    if (doc_type == "credit") return "3";
    return "1";
}

// Keeps the ASCII digits and fits them to exactly ten places: "A-42" gives 0000000042,
// 123456789012 gives 3456789012, and a number without digits gives ten zeros.
std::string _ndoc(std::string_view number) {
    std::string digits;
    for (char c : number) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // Without this cut the unsigned subtraction below would wrap round for more than ten digits.
    if (digits.size() > 10) digits = digits.substr(digits.size() - 10);
    return std::string(10 - digits.size(), '0') + digits;
}

// One pass over the input, so the ampersand of an inserted entity is not escaped again. A single
// quote can stay because attr quotes with double quotes.
std::string _mi_esc(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The comparison with zero also catches negative zero, which a zero amount times a sign of -1
// gives, so no "-0.000000" is printed.
std::string _mi_amt(double value) {
    if (value == 0.0 || !std::isfinite(value)) return "0.000000";
    return common::fixed(value, 6);
}

// Debits and credits balance because base is total minus VAT: a sale of 120 with VAT 20 debits the
// customer 120 and credits income 100 and VAT 20.
std::string _mi_xml_one(const invoice::InvoiceFields& f, std::string_view client,
                        const accounts::DefaultAccounts& acc,
                        const std::optional<LineSplit>& splits) {
    const bool sale = counterparties::classify_direction(f, client) == invoice::DIR_SALE;
    const Party party = _party(f, sale);
    // Magnitudes by the record's own rule; the document type's sign is applied once below.
    const double total = _magnitude(f.amount_total, f.doc_type);
    // An absent VAT counts as none: the base is then the whole total.
    const double vat = f.vat ? _magnitude(f.vat, f.doc_type) : 0.0;
    const double base = total - vat;
    const bool has_vat = vat != 0.0;
    const std::string_view vat_term = has_vat ? (sale ? MI_VT_SALE : MI_VT_PURCHASE) : MI_VT_NOVAT;
    const double sign = invoice::_sign(f.doc_type);
    const std::string own = common::trim(f.account);
    const std::string counter = common::trim(f.counter_account);

    std::vector<Entry> entries;
    if (sale) {
        entries.push_back({counter.empty() ? acc.customer : counter, "Debit", total});
        entries.push_back({own.empty() ? acc.income : own, "Credit", base});
        if (has_vat) entries.push_back({acc.vat_sale, "Credit", vat});
    } else {
        entries.push_back({counter.empty() ? acc.supplier : counter, "Credit", total});
        const std::string general = own.empty() ? acc.expense : own;
        // Only the base is split, as VAT has its own entry below. Without a usable split the whole
        // base goes to the general account.
        const auto postings = _split_postings(razbivki_kum_osnovata(splits, base), base, general);
        if (postings) {
            for (const auto& p : *postings)
                entries.push_back({p.account, "Debit", p.amount});
        } else {
            entries.push_back({general, "Debit", base});
        }
        if (has_vat) entries.push_back({acc.vat_purchase, "Debit", vat});
    }

    const std::string date = _mi_esc(f.date);
    const std::string number = _ndoc(f.invoice_number);
    const std::string label = invoice::_doc_label(f.doc_type);
    const std::string term = label.empty() ? number : label + " " + number;

    std::string out = "    <Accounting" + attr("AccountingDate", date) + attr("DueDate", date) +
                      attr("Number", "") + attr("Reference", "") + attr("OptionalReference", "") +
                      attr("Term", _mi_esc(term)) + attr("Vies", "1") + attr("ViesMonth", date) +
                      ">";
    out += CRLF;
    out += "      <Document" + attr("Date", date) + attr("Number", number) +
           attr("DocumentType", mi_xml_doctype(f.doc_type)) + " />";
    out += CRLF;
    // A VAT number alone does not bring out the Company element; a name or an EIK is needed.
    if (!party.name.empty() || !party.eik.empty()) {
        out += "      <Company" + attr("Name", _mi_esc(party.name)) +
               attr("Bulstat", _mi_esc(party.eik)) + attr("VatNumber", _mi_esc(party.vat_number)) +
               ">";
        out += CRLF;
        out += "        <BankAccounts />";
        out += CRLF;
        out += "      </Company>";
        out += CRLF;
    }
    out += "      <AccountingDetails>";
    out += CRLF;
    for (const auto& e : entries) {
        // A sign of -1 turns a debit of 120 into a debit of -120: account and direction stay, only
        // the amount changes.
        out += "        <AccountingDetail" + attr("AccountNumber", _mi_esc(e.account)) +
               attr("Direction", e.direction) + attr("VatTerm", vat_term) +
               attr("Amount", _mi_amt(e.amount * sign)) + " />";
        out += CRLF;
    }
    out += "      </AccountingDetails>";
    out += CRLF;
    out += "    </Accounting>";
    return out;
}

Written export_microinvest_xml(const std::vector<run::FileResult>& results, const fs::path& out,
                               std::string_view client,
                               const std::optional<accounts::DefaultAccounts>& given,
                               const SplitSource& splits) {
    const accounts::DefaultAccounts acc = _accounts_or_defaults(given);
    const bool client_set = !common::trim(client).empty();
    std::size_t skipped = 0;
    std::vector<std::string> blocks;
    for (const auto& r : results) {
        // An undecided direction leaves a document out only when the client text is set.
        std::string direction;
        const Admission admission = _admission(r, client, client_set ? &direction : nullptr);
        // These documents are passed over without a count, while the skipped ones below are
        // reported to the caller.
        if (admission == Admission::never) continue;
        if (admission == Admission::skipped) {
            ++skipped;
            continue;
        }
        blocks.push_back(_mi_xml_one(r.fields, client, acc, _split_of(splits, r, client)));
    }

    // The text opens with the UTF-8 byte order mark. The last hex escape ends at "<" because that
    // is not a hex digit; a letter from a to f there would be read as part of it.
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    text += CRLF;
    text += "<TransferData xmlns=\"" + std::string(MI_NS) + "\">";
    text += CRLF;
    text += "  <Accountings>";
    text += CRLF;
    if (blocks.empty()) text += CRLF;
    for (const auto& b : blocks) {
        text += b;
        text += CRLF;
    }
    text += "  </Accountings>";
    text += CRLF;
    text += "</TransferData>";
    text += CRLF;
    write_export_bytes(out, text);
    return Written{out, blocks.size(), skipped};
}

}  // namespace tavrix::exports
