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

// ---------------------------------------------------------------------------------------------
// The field table: each field of the record with its keys at the edges of the system
// ---------------------------------------------------------------------------------------------

// How a field's value is held: text, an amount (two decimals, or none), or a plain number.
enum class FieldKind { text, amount, number };

// How the corrections store applies its value of a field to a fresh reading.
enum class Correction {
    none,          // the store holds no value of the field under a key of its own
    any,           // the stored value replaces the field; a value that is not text empties it
    unless_empty,  // a stored non-empty text replaces the field; anything else leaves it as read
    written,       // any stored value but null replaces the field: text as it is, other values
                   // as their JSON text
    trimmed,       // the stored text, trimmed, replaces the field unless it is empty
};

// One field of the record. Each key is empty where the field does not appear: the service never
// sends the official name, the row payload does not show the recipient, and the amounts are
// corrected through the base and the rate rather than under keys of their own.
struct FieldSpec {
    std::string_view name;            // in the record, and its key in the read cache
    std::string_view service_key;     // in the service's field object
    std::string_view row_key;         // in a row of the row payload, and in the page's corrections
    std::string_view correction_key;  // in a correction record of the corrections store
    FieldKind kind = FieldKind::text;
    Correction correction = Correction::none;
    // True for the fields that name the issuer whose registered name `official_name` holds: a
    // correction of one of them makes that name stale.
    bool names_issuer = false;
    // The member that holds the field; the one that matches `kind` is set.
    std::string InvoiceFields::*text = nullptr;
    std::optional<double> InvoiceFields::*amount = nullptr;
    double InvoiceFields::*number = nullptr;
};

// Every field in record order, which is also the key order of the read cache. The row payload
// shows the direction decided for the document under the key of `dir_override`, which the page's
// direction correction sets.
inline constexpr FieldSpec FIELDS[] = {
    {.name = "supplier",
     .service_key = "supplier",
     .row_key = "supplier",
     .correction_key = "supplier",
     .correction = Correction::written,
     .names_issuer = true,
     .text = &InvoiceFields::supplier},
    {.name = "eik",
     .service_key = "eik",
     .row_key = "eik",
     .correction_key = "eik",
     .correction = Correction::written,
     .names_issuer = true,
     .text = &InvoiceFields::eik},
    {.name = "recipient", .service_key = "recipient", .text = &InvoiceFields::recipient},
    {.name = "recipient_eik",
     .service_key = "recipient_eik",
     .text = &InvoiceFields::recipient_eik},
    {.name = "date",
     .service_key = "date",
     .row_key = "date",
     .correction_key = "date",
     .correction = Correction::written,
     .text = &InvoiceFields::date},
    {.name = "amount_total",
     .service_key = "amount_total",
     .row_key = "amount",
     .kind = FieldKind::amount,
     .amount = &InvoiceFields::amount_total},
    {.name = "vat",
     .service_key = "vat",
     .row_key = "vat",
     .kind = FieldKind::amount,
     .amount = &InvoiceFields::vat},
    {.name = "invoice_number",
     .service_key = "invoice_number",
     .row_key = "number",
     .correction_key = "invoice_number",
     .correction = Correction::written,
     .text = &InvoiceFields::invoice_number},
    {.name = "doc_type",
     .service_key = "doc_type",
     .row_key = "doc_type",
     .correction_key = "doc_type",
     .correction = Correction::unless_empty,
     .text = &InvoiceFields::doc_type},
    {.name = "currency",
     .service_key = "currency",
     .row_key = "currency",
     .correction_key = "currency",
     .correction = Correction::unless_empty,
     .text = &InvoiceFields::currency},
    {.name = "official_name", .row_key = "official", .text = &InvoiceFields::official_name},
    {.name = "vat_number", .service_key = "vat_full", .text = &InvoiceFields::vat_number},
    {.name = "vies_note", .row_key = "vies_note", .text = &InvoiceFields::vies_note},
    {.name = "payment",
     .service_key = "payment_method",
     .row_key = "payment",
     .correction_key = "payment",
     .correction = Correction::any,
     .text = &InvoiceFields::payment},
    {.name = "confidence",
     .service_key = "confidence",
     .row_key = "conf",
     .kind = FieldKind::number,
     .number = &InvoiceFields::confidence},
    {.name = "dir_override",
     .row_key = "dir",
     .correction_key = "dir",
     .correction = Correction::any,
     .text = &InvoiceFields::dir_override},
    {.name = "account",
     .row_key = "account",
     .correction_key = "account",
     .correction = Correction::trimmed,
     .text = &InvoiceFields::account},
    {.name = "counter_account",
     .row_key = "counter",
     .correction_key = "counter_account",
     .correction = Correction::trimmed,
     .text = &InvoiceFields::counter_account},
};

// The entry of a member of the record; null for a member the table lacks (there is none).
constexpr const FieldSpec* find_field(std::string InvoiceFields::*member) {
    for (const FieldSpec& f : FIELDS) {
        if (f.text == member) return &f;
    }
    return nullptr;
}
constexpr const FieldSpec* find_field(std::optional<double> InvoiceFields::*member) {
    for (const FieldSpec& f : FIELDS) {
        if (f.amount == member) return &f;
    }
    return nullptr;
}
constexpr const FieldSpec* find_field(double InvoiceFields::*member) {
    for (const FieldSpec& f : FIELDS) {
        if (f.number == member) return &f;
    }
    return nullptr;
}

// The entry of a member, found while compiling: `FIELD<&InvoiceFields::invoice_number>.row_key`.
template <auto Member>
inline constexpr const FieldSpec& FIELD = *find_field(Member);

// The entry whose row key is `key` (as the page names a field); null when no field has it.
const FieldSpec* field_by_row_key(std::string_view key);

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
