// The invoice record: the fields read from one document and the small value rules applied to it.
//
// Amounts are doubles rounded to two decimals where they are produced. A credit note's total and
// VAT are held as magnitudes; its minus sign is applied once, on output, by `signed_amount`. The
// base (net amount) is never stored: it is the total minus the VAT. Every function here is pure.
#pragma once

#include "common/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::invoice {

using common::Json;

struct InvoiceFields {
    std::string supplier;
    std::string eik;
    std::string recipient;
    std::string recipient_eik;
    std::string date;
    std::optional<double> amount_total;
    std::optional<double> vat;
    std::string invoice_number;
    std::string doc_type;
    std::string currency = "EUR";
    std::string official_name;
    std::string vat_number;
    std::string vies_note;
    std::string payment;
    double confidence = 0.0;
    std::string dir_override;
    std::string account;
    std::string counter_account;

    bool operator==(const InvoiceFields&) const = default;
};

// The record's field names in record order (also the key order of the read cache).
inline constexpr std::string_view INVOICE_FIELD_NAMES[] = {
    "supplier",      "eik",        "recipient",      "recipient_eik", "date",
    "amount_total",  "vat",        "invoice_number", "doc_type",      "currency",
    "official_name", "vat_number", "vies_note",      "payment",       "confidence",
    "dir_override",  "account",    "counter_account"};

inline constexpr std::string_view CREDIT_TYPES[] = {"credit"};
inline constexpr double _STAVKI_TOCHNI[] = {0.04, 0.12, 0.13, 0.135, 0.15};
inline constexpr double _STAVKI_BG[] = {0.2, 0.09, 0.0};

inline constexpr std::string_view DIR_SALE = "приходна";
inline constexpr std::string_view DIR_PURCHASE = "разходна";

std::string _norm_pay(std::string_view text);
std::string _pay_label(std::string_view payment);
std::string _doc_label(std::string_view doc_type);
std::string _deal_type(std::string_view direction);
int _sign(std::string_view doc_type);
std::optional<double> signed_amount(const InvoiceFields& rec, std::optional<double> value);
std::optional<double> _velichina(std::optional<double> value, std::string_view doc_type);
double stavka_na_dokumenta(const InvoiceFields& rec, double default_rate = 0.2);
bool bulgarski_dostavchik(const InvoiceFields& rec);
bool smesena_stavka(const InvoiceFields& rec);

// The record from the service's field object. Fails (std::nullopt, with a reason in `error`)
// when `confidence` is not a number or `payment_method` is neither text nor null.
std::optional<InvoiceFields> _fields_from_dict(const Json& obj, std::string* error = nullptr);

// The record as the read cache holds it: all 18 fields in record order.
Json fields_to_json(const InvoiceFields& rec);
// The record from a read cache object. Missing keys keep their defaults; a key the record does
// not have, or a value of the wrong kind, makes the object unusable (std::nullopt).
std::optional<InvoiceFields> fields_from_json(const Json& obj);

}  // namespace tavrix::invoice
