// The parts the field rules share, for the files of the engine folder only. Each rule file keeps
// its own steps to itself; what another file needs of it is declared here, grouped by the file
// that defines it, in the order extract_fields uses them: the text beneath every rule, the
// parties, the labelled amounts and the totals chosen from them, the document's own fields and
// the confidence. engine/engine.h stays the engine's public face; nothing outside engine/
// includes this header.
#pragma once

#include "common/amount.h"
#include "common/text.h"
#include "engine/engine.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::engine {

// The text and amount helpers every rule file uses, by their short names.
using common::digits_of;
using common::Regex;
using common::round2;
using common::to_lower;
using common::trim;

}  // namespace tavrix::engine

namespace tavrix::engine::internal {

// ---- Words, labels, amounts and dates in text (fields_text.cpp) ----------------------------

// The number written by a run of ASCII digits (a regular expression's group); 0 for none.
int whole(const std::string& digits);
// The words of a text, split at white space.
std::vector<std::string> words_of(std::string_view text);
// Edits (a letter changed, added or dropped) that turn `a` into `b`, counted up to `limit` + 1.
std::size_t edits_between(const std::u32string& a, const std::u32string& b, std::size_t limit);
// Strips blanks and the punctuation that separates a label from a value at both ends.
std::string strip_punct(std::string_view s);

// An amount printed with decimals, as it stands among other text.
const Regex& amount_re();
// The amounts printed in a text, in their order; with `allow_integers`, the whole numbers in it
// when it holds no amount with decimals.
std::vector<double> amounts_in(std::string_view text, bool allow_integers);

// A date found in text, with where it stands (the text before it is its label).
struct DateHit {
    std::string iso;
    size_t pos = 0;
};
// Every real calendar date in a text, in the order they stand.
std::vector<DateHit> dates_in(std::string_view text);

// Letters that look the same in Cyrillic and Latin; OCR mixes them up inside one name.
inline constexpr std::pair<char32_t, char32_t> LOOKALIKES[] = {
    {U'А', U'A'}, {U'В', U'B'}, {U'Е', U'E'}, {U'К', U'K'}, {U'М', U'M'}, {U'Н', U'H'},
    {U'О', U'O'}, {U'Р', U'P'}, {U'С', U'C'}, {U'Т', U'T'}, {U'Х', U'X'}, {U'а', U'a'},
    {U'е', U'e'}, {U'о', U'o'}, {U'р', U'p'}, {U'с', U'c'}, {U'у', U'y'}, {U'х', U'x'}};

// How many letters of a text are Cyrillic and how many Latin.
struct Alphabets {
    int cyrillic = 0, latin = 0;
};
Alphabets alphabets_of(const std::u32string& text);
// The lookalike letters of `text` written in one alphabet: Latin when `latin`, else Cyrillic.
void in_one_alphabet(std::u32string& text, bool latin);

// A label as OCR should have read it: a word that starts with a digit shaped like a letter ("0бщо"
// for "Общо", "3a" for "За") gets the letter, and a word with letters of both alphabets gets
// the lookalikes of its first alphabet. Words without letters, amounts among them, stay.
std::string as_label(std::string_view text);

// ---- Parties (parties.cpp) -----------------------------------------------------------------

// A party of a document as its block names it.
struct Party {
    std::string name, eik, vat;
};

// A party label found on a page: its line and segment, where the segment starts, and the text
// after the label. `line` is -1 when the page has no such label.
struct LabelHit {
    int line = -1;
    int seg = -1;
    double x = 0;
    std::string rest;
};

// The issuer's and the recipient's label at the start of a segment, with the text after the
// label as the first group.
const Regex& supplier_label();
const Regex& recipient_label();
// Whether a segment begins with either party's label.
bool is_label_seg(std::string_view text);
// Lines that end a party block: titles, numbers, dates, table heads, totals, payment.
bool is_stop_line(std::string_view text);
// Lines of a party block that hold its numbers, address or contacts rather than its name.
bool is_info_line(std::string_view text);
// The company number (EIK, 9 or 13 digits) after its label in a text; empty when there is none.
std::string eik_in(std::string_view text);

// A company name in one alphabet: letters of the minority alphabet that have a twin in the
// majority one are replaced, and a legal form garbled by OCR ("00Д", "oon") is restored.
std::string fix_name(std::string_view name);
// Cuts a name where its company numbers begin ("Фирма ЕООД ЕИК 123...").
std::string cut_name(std::string_view raw);
// A legal form in a company name. Short capital forms ("AS", "SE", "AG") count only in
// capitals, so that English words ("as", "se") do not make a sentence a company.
bool has_legal_form(std::string_view name);
// The party of a block: the text after its label and the lines below it give the name (the
// first line that is no label, number or address) and the company numbers.
Party party_from_block(const std::string& label_rest, const std::vector<std::string>& lines);

// Issuer and recipient with their names and company numbers.
void read_parties(const Layout& layout, DocFields& f);

// ---- Pages that do not label both parties (unlabelled_parties.cpp) -------------------------

// The parties of a page that labels neither, where two companies are named: the issuer is the
// one named twice (its letterhead and a sender line or a footer) or on a sender line, and the
// first other company is the recipient. False when the page does not say which is which.
bool unlabelled_parties(const Layout& layout, Party& issuer, Party& recipient);
// The issuer of a page without an issuer label (receipts, many foreign invoices): the first
// company named at the top, outside the recipient's block. That block ends at a blank line, a
// stop line, another label, or a second company name after the recipient's own.
void issuer_without_label(const Layout& layout, const LabelHit& rec, const Party& pr, Party& ps);

// ---- Labelled amounts (amount_hits.cpp) ----------------------------------------------------

enum class AmountKind { vat_total, base, total, vat, generic, none };

struct AmountHit {
    AmountKind kind;
    double value;
    std::string context;  // the text from the label to the end of its value, for the currency
    std::string label;    // the segment that holds the label
    std::optional<double> rate;  // the rate printed in the label ("ДДС 20%"), as a fraction
    int tier = 0;  // for totals: 2 payable ("за плащане", "amount due"), 1 grand, 0 plain
    bool whole = false;       // read as a whole number, without decimals
    bool conversion = false;  // a total restated in another currency ("в лева", "equivalent")
    bool subtotal = false;    // labelled as a subtotal ("междинна сума", "subtotal")
};

// Every labelled amount of a page, top to bottom.
std::vector<AmountHit> amount_hits(const Layout& layout);

// ---- Totals and rates (totals.cpp) ---------------------------------------------------------

// Whether two amounts are the same to within a cent.
bool near(double a, double b, double tol = 0.011);
// Whether a VAT amount is `rate` of `base`, to within the rounding of the lines.
bool vat_fits_rate(double vat, double base, double rate);
// Whether a VAT rate (a fraction) exists: in Bulgaria, or with `bulgarian` false anywhere in
// the EU.
bool known_rate(double rate, bool bulgarian);
// Whether a VAT amount against a base gives a rate that exists. A VAT of a cent or more never
// gives the zero rate, however small it is against the base: a stray number near the word
// "ДДС" ("чл. 113, ал. 9") is not the VAT of a zero-rated document.
bool amounts_give_known_rate(double vat, double base, bool bulgarian);

// Why a page charges no VAT, when it says so.
enum class NoVat { none, reverse_charge, not_charged };
NoVat vat_not_charged(const Layout& layout);

// Total, VAT and base, with what spoke against them, and the currency.
void read_totals(const Layout& layout, DocFields& f);

// ---- The document's own fields (document.cpp) ----------------------------------------------

// The text of every line of a page, each ended by a newline.
std::string all_text(const Layout& layout);
// The first lines of a page, where its title stands.
std::string head_of(const Layout& layout);
// The document type: the title stands near the top; a note's title wins over the generic
// "ФАКТУРА" printed on every form of some issuers.
void read_doc_type(const Layout& layout, DocFields& f);
// The document's number; `doc_type` tells where a receipt prints it. Empty when none is found.
std::string find_number(const Layout& layout, std::string_view doc_type);
// The date of issue as YYYY-MM-DD: the date its label names best. Empty when there is none.
std::string find_date(const Layout& layout);
// The document's currency: under its own label, beside the total, else the one named most
// often; "EUR" when none is named.
std::string find_currency(const Layout& layout, const std::vector<AmountHit>& hits);
// The way of payment. `unread` tells whether the page names a way of payment under its own label
// ("Начин на плащане: ПОС терминал") in words none of the known ways matched: OCR garbled it.
std::string find_payment(const Layout& layout, bool* unread);

// ---- Confidence (confidence.cpp) -----------------------------------------------------------

// The confidence a reading earns; every check it fails is added to `f.doubts`.
double score(DocFields& f, std::string_view today);
// Whether a number padded with zeros ("0000000316") may have had its first zeros read as the
// digits OCR takes them for: 9, 6 or 8 ("9000000316", "9999000436").
bool zero_misread(std::string_view number);

}  // namespace tavrix::engine::internal
