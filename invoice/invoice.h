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

// Document types whose amounts are held as magnitudes and signed negative on output.
inline constexpr std::string_view CREDIT_TYPES[] = {"credit"};

// The direction of a document relative to the client company: a sale (the client issued it) or
// a purchase (the client received it). An undecided direction is empty text.
inline constexpr std::string_view DIR_SALE = "приходна";
inline constexpr std::string_view DIR_PURCHASE = "разходна";

// The payment method named by a free text (a document's "Начин на плащане", in Bulgarian or
// another language): "в брой", "по банка", "с карта", or "смесено" when the text names a mix or
// more than one method. Text that names none gives empty text; it never fails.
std::string _norm_pay(std::string_view text);
// The label an export shows for a payment method ("В брой", "По банка", "С карта", "Смесено");
// empty text for an empty or unknown method.
std::string _pay_label(std::string_view payment);
// The label an export shows for a document type ("Фактура", "Кредитно известие", "Дебитно
// известие", "Касова бележка", "Проформа"); empty text for any other type.
std::string _doc_label(std::string_view doc_type);
// The kind of deal of a direction: "Продажба" for a sale, "Покупка" for a purchase, empty text
// when undecided.
std::string _deal_type(std::string_view direction);
// The sign of a document type's amounts on output: -1 for a credit note, 1 for any other text.
int _sign(std::string_view doc_type);
// `value` with the record's sign (`_sign`), rounded to two decimals; none stays none.
std::optional<double> signed_amount(const InvoiceFields& rec, std::optional<double> value);
// An amount as the record holds it: a credit note's amount as its magnitude, every other type's
// unchanged; none stays none.
std::optional<double> _velichina(std::optional<double> value, std::string_view doc_type);
// The VAT rate of a document from its total and VAT: 0 when the VAT is under half a cent; 20 %,
// 9 % or one of the exact rates 4, 12, 13, 13.5 and 15 % when the ratio of VAT to base is within
// half a percentage point of it; the ratio itself (four decimals) when it lies in 17-27 % or
// 5-10 %; else `default_rate`, which also stands when the total or the VAT is missing or the base
// is not positive.
double stavka_na_dokumenta(const InvoiceFields& rec, double default_rate = 0.2);
// True when the issuer is Bulgarian: its VAT number begins with "BG", or, without a VAT number
// with a country prefix, its EIK has 9 or 13 digits.
bool bulgarski_dostavchik(const InvoiceFields& rec);
// True for a Bulgarian issuer's document whose VAT fits none of the Bulgarian rates (20, 9 or
// 0 %) within half a percentage point: part of its sum carries no VAT. False when the total or
// the VAT is missing or the base is not positive.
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
