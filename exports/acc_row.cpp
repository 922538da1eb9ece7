/*
 * Builds one row of an accounting export from a document's fields. The direction given by
 * classify_direction steers the row: a sale takes the recipient as its party, anything else the
 * supplier, and accounts are filled for a sale or a purchase alone. Amounts are first reduced to
 * magnitudes, from which base and rate are computed, and get the document type's sign last. The
 * remaining functions write a number as CSV text and decide which results are exported.
 */
#include "common/amount.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/exports_private.h"

#include <charconv>
#include <cmath>

namespace tavrix::exports {
namespace {

// Bytes of a non-ASCII letter in UTF-8 lie above 0x7F, so a Cyrillic prefix does not pass as a
// country code.
bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<double> _export_amount(std::optional<double> value, std::string_view doc_type) {
    const auto magnitude = invoice::_velichina(value, doc_type);
    if (!magnitude) return std::nullopt;
    // Adding zero turns the -0.0 of a credit note without VAT into 0.0.
    return common::round2(*magnitude * invoice::_sign(doc_type)) + 0.0;
}

// A prefix of two ASCII letters other than BG marks a foreign number, kept as written but without
// its spaces. A BG prefix, in either case, goes on to the digit rules with the unprefixed numbers.
std::string _recipient_vatno(std::string_view recipient_eik) {
    const std::string text = common::trim(recipient_eik);
    if (text.size() >= 2 && ascii_letter(text[0]) && ascii_letter(text[1])) {
        const std::string prefix = common::to_upper(text.substr(0, 2));
        if (prefix != "BG") {
            std::string kept;
            for (char32_t cp : common::to_u32(text)) {
                if (!common::is_space(cp)) kept += common::to_utf8(std::u32string(1, cp));
            }
            return kept;
        }
    }
    const std::string digits = counterparties::_digits(text);
    if (digits.size() == 9 || digits.size() == 10) return "BG" + digits;
    // Of 13 digits the first nine make up the VAT number; lengths other than 9, 10 and 13 give an
    // empty text.
    if (digits.size() == 13) return "BG" + digits.substr(0, 9);
    return {};
}

AccRow _acc_row(const invoice::InvoiceFields& f, std::string_view client,
                const accounts::DefaultAccounts& accounts) {
    AccRow row;
    const std::string direction = counterparties::classify_direction(f, client);
    const bool sale = direction == invoice::DIR_SALE;
    const bool purchase = direction == invoice::DIR_PURCHASE;

    row[COL_DATE] = AccValue::of_text(f.date);
    row[COL_DOC_TYPE] = AccValue::of_text(invoice::_doc_label(f.doc_type));
    row[COL_NUMBER] = AccValue::of_text(f.invoice_number);
    if (sale) {
        row[COL_PARTY] = AccValue::of_text(f.recipient);
        row[COL_EIK] = AccValue::of_text(f.recipient_eik);
        row[COL_VAT_NO] = AccValue::of_text(_recipient_vatno(f.recipient_eik));
    } else {
        row[COL_PARTY] = AccValue::of_text(f.supplier);
        row[COL_EIK] = AccValue::of_text(f.eik);
        row[COL_VAT_NO] = AccValue::of_text(counterparties::_supplier_vatno(f));
    }

    // Base and rate come from the magnitudes; the sign of the document type is applied once.
    const auto total = invoice::_velichina(f.amount_total, f.doc_type);
    const auto vat = invoice::_velichina(f.vat, f.doc_type);
    std::optional<double> base;
    if (total && vat) base = common::round2(*total - *vat);
    const int sign = invoice::_sign(f.doc_type);

    // Zero VAT gives rate 0 even when the total is unknown. Otherwise a non-zero base is needed,
    // which also prevents a division by zero.
    if (vat && *vat == 0.0) {
        row[COL_RATE] = AccValue::of_whole(0);
    } else if (vat && base && *base != 0.0) {
        // Rounding to a whole percent absorbs cent differences: total 119.99 and VAT 20.00 give
        // base 99.99, ratio 20.002 and rate 20.
        row[COL_RATE] = AccValue::of_whole(std::nearbyint(*vat / *base * 100.0) + 0.0);
    }
    if (base) row[COL_BASE] = AccValue::of_number(common::round2(*base * sign) + 0.0);
    row[COL_VAT] = AccValue::of_amount(_export_amount(f.vat, f.doc_type));
    row[COL_TOTAL] = AccValue::of_amount(_export_amount(f.amount_total, f.doc_type));

    row[COL_CURRENCY] = AccValue::of_text(f.currency);
    row[COL_DEAL] = AccValue::of_text(invoice::_deal_type(direction));
    row[COL_PAYMENT] = AccValue::of_text(invoice::_pay_label(f.payment));

    const std::string own = common::trim(f.account);
    const std::string counter = common::trim(f.counter_account);
    std::string debit, credit, vat_account;
    // The document's own account replaces the income or expense default and its counter account
    // the customer or supplier one, so the two swap sides between sale and purchase. Without
    // either direction all three accounts stay empty.
    if (sale) {
        debit = counter.empty() ? accounts.customer : counter;
        credit = own.empty() ? accounts.income : own;
        vat_account = accounts.vat_sale;
    } else if (purchase) {
        debit = own.empty() ? accounts.expense : own;
        credit = counter.empty() ? accounts.supplier : counter;
        vat_account = accounts.vat_purchase;
    }
    if (!vat || *vat == 0.0) vat_account.clear();
    row[COL_ACC_DT] = AccValue::of_text(debit);
    row[COL_ACC_CT] = AccValue::of_text(credit);
    row[COL_ACC_VAT] = AccValue::of_text(vat_account);
    return row;
}

std::string _csv_number(double value) {
    // Catches -0.0 as well, which compares equal to zero and would otherwise keep its minus.
    if (value == 0.0) return "0.0";
    // Fixed notation of a very large or very small double takes more than 300 characters.
    char buf[400];
    // Fixed notation with no precision given is the shortest text that reads back the same.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

bool _exportable(const run::FileResult& result) {
    return !result.is_duplicate && result.fields.doc_type != "proforma";
}

}  // namespace tavrix::exports
