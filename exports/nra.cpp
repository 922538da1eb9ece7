// The monthly VAT files for the tax authority: purchase ledger, sales ledger and return as
// fixed-width Windows-1251 records.

#include "common/amount.h"
#include "common/cp1251.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <map>
#include <system_error>

namespace tavrix::exports {

namespace {

// Both ledgers open with the client, the period, the document and its counterparty.
std::vector<NraField> with_ledger_head(std::initializer_list<NraField> cells) {
    // These ten cells pair by position with the ten values of ledger_head, so a change in one
    // needs the same change in the other. Widths count Windows-1251 bytes, and the flag marks a
    // numeric cell, which record aligns to the right.
    std::vector<NraField> fields = {
        {"vat_number", 15, false}, {"period", 6, false},        {"branch", 4, true},
        {"record", 15, true},      {"doc_type", 2, false},      {"doc_number", 20, false},
        {"date", 10, false},       {"party_number", 15, false}, {"party_name", 50, false},
        {"goods", 30, false},
    };
    fields.insert(fields.end(), cells);
    return fields;
}

}  // namespace

// The seven amount cells stand in the order that purchase_cells fills them. With the head and the
// closing text cell a line has 18 fields and 274 bytes before its line end.
const std::vector<NraField> NRA_POKUPKI_FIELDS = with_ledger_head({
    {"03-30", 15, true},
    {"03-31", 15, true},
    {"03-41", 15, true},
    {"03-32", 15, true},
    {"03-42", 15, true},
    {"03-43", 15, true},
    {"03-44", 15, true},
    {"03-45", 2, false},
});

// The seventeen amount cells follow the order of SaleCell. With the head and the closing text cell
// a line has 28 fields and 424 bytes before its line end.
const std::vector<NraField> NRA_PRODAGBI_FIELDS = with_ledger_head({
    {"02-10", 15, true},
    {"02-20", 15, true},
    {"02-11", 15, true},
    {"02-21", 15, true},
    {"02-12", 15, true},
    {"02-26", 15, true},
    {"02-22", 15, true},
    {"02-23", 15, true},
    {"02-13", 15, true},
    {"02-24", 15, true},
    {"02-14", 15, true},
    {"02-15", 15, true},
    {"02-16", 15, true},
    {"02-17", 15, true},
    {"02-18", 15, true},
    {"02-19", 15, true},
    {"02-25", 15, true},
    {"02-27", 2, false},
});

// The 36 fields pair by position with the values listed in deklar_record. The cell 01-33 is only
// four wide, which "0.00" fills exactly.
const std::vector<NraField> NRA_DEKLAR_FIELDS = {
    {"vat_number", 15, false}, {"name", 50, false},     {"period", 6, false}, {"filer", 50, false},
    {"sales", 15, true},       {"purchases", 15, true}, {"01-01", 15, true},  {"01-20", 15, true},
    {"01-11", 15, true},       {"01-21", 15, true},     {"01-12", 15, true},  {"01-22", 15, true},
    {"01-23", 15, true},       {"01-13", 15, true},     {"01-24", 15, true},  {"01-14", 15, true},
    {"01-15", 15, true},       {"01-16", 15, true},     {"01-17", 15, true},  {"01-18", 15, true},
    {"01-19", 15, true},       {"01-30", 15, true},     {"01-31", 15, true},  {"01-41", 15, true},
    {"01-32", 15, true},       {"01-42", 15, true},     {"01-43", 15, true},  {"01-33", 4, true},
    {"01-40", 15, true},       {"01-50", 15, true},     {"01-60", 15, true},  {"01-70", 15, true},
    {"01-71", 15, true},       {"01-80", 15, true},     {"01-81", 15, true},  {"01-82", 15, true},
};

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view GOODS = "стоки/услуги";
// Caps the file names listed in _nra_note; the rest are given as a number.
constexpr std::size_t NAMES_SHOWN = 5;

// The amount cells of each ledger, as positions in the record's fields.
constexpr std::size_t PURCHASE_CELLS = 7;  // 03-30 .. 03-44
// The closing text field 02-27 is not counted here; ledger_line adds it after the amounts.
constexpr std::size_t SALE_CELLS = 17;     // 02-10 .. 02-25

// Set by rate_of from the ratio of VAT to base. It chooses the cells of a document, and "other" is
// also what makes nra_precheck report it.
enum class Rate { zero, standard, reduced, other };

// A ledger document, its amounts signed and in the period's currency.
struct Booked {
    // Not owned: it points into the caller's results, and ledger_head reads the number and date
    // through it, so the result must outlive the booking.
    const run::FileResult* result = nullptr;
    bool sale = false;
    std::string code;
    Party party;
    Rate rate = Rate::zero;
    double base = 0.0;
    double vat = 0.0;
};

// Every control character becomes a blank, so that no text can break a record.
std::string field_bytes(std::string_view utf8) {
    // Encoding comes first so that the widths in record count one byte for each character.
    std::string bytes = common::cp1251_encode(utf8);
    for (char& c : bytes) {
        // Cyrillic letters are bytes from 0x80 up, negative where char is signed. Without the cast
        // they would compare below 0x20 and be blanked.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return bytes;
}

// One record from its values (UTF-8 for symbolic fields), laid out by `fields`.
std::string record(const std::vector<NraField>& fields, const std::vector<std::string>& values) {
    // Numeric fields are padded on the left, text fields on the right. A value missing at the end
    // of the list is laid out as blanks, so the record keeps its length.
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const NraField& f = fields[i];
        std::string v = i < values.size() ? field_bytes(values[i]) : std::string();
        if (f.numeric) {
            // An amount that is too wide stops the export instead of being cut, since a cut amount
            // would read as a different number. The index is valid in the message: only an
            // existing value can be longer than its field.
            if (v.size() > f.width) {
                throw ExportError("Сумата " + values[i] + " не се побира в поле " +
                                  std::string(f.name) + " на дневниците.");
            }
            out += std::string(f.width - v.size(), ' ') + v;
        } else {
            // The resize both pads and cuts. Cutting cannot split a character because the text is
            // already in a one-byte encoding.
            v.resize(f.width, ' ');
            out += v;
        }
    }
    out += CRLF;
    return out;
}

// The length is tested first, so the indexing below stays inside the text. Callers cut the year
// and month at fixed places and rely on this shape.
bool is_month(std::string_view m) {
    if (m.size() != 7 || m[4] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6}) {
        if (m[i] < '0' || m[i] > '9') return false;
    }
    const int month = (m[5] - '0') * 10 + (m[6] - '0');
    return month >= 1 && month <= 12;
}

// The main month of the context or the results, else the month of `now`.
std::string period_month(const std::vector<run::FileResult>& results, const ExportContext& ctx) {
    // A month set in the context wins over the results even when it is malformed. In that case, as
    // with results that give no valid month, the current month is used: "2025-13" is not replaced
    // by the month of the documents.
    std::string month = ctx.main_month.empty() ? _glaven_mesec(results) : ctx.main_month;
    if (is_month(month)) return month;
    const std::tm local = _local_time(ctx.now);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d", local.tm_year + 1900, local.tm_mon + 1);
    return buf;
}

// Compares VAT with the base to within half a percentage point, which absorbs cent rounding. A
// total of 120 with VAT 20 gives 20/100 and is standard; 109 with 9 gives 0.09 and is reduced; 229
// with 29 gives 0.145 and is other.
Rate rate_of(double total, double vat, bool has_vat) {
    // VAT under half a cent counts as none, so such a document goes to the zero rate.
    if (!has_vat || std::fabs(vat) < 0.005) return Rate::zero;
    const double base = common::round2(std::fabs(total) - std::fabs(vat));
    // Keeps the division below away from a zero base: a total of 20 with VAT 20 ends here.
    if (base <= 0) return Rate::other;
    const double ratio = std::fabs(vat) / base;
    if (std::fabs(ratio - 0.2) <= 0.005) return Rate::standard;
    if (std::fabs(ratio - 0.09) <= 0.005) return Rate::reduced;
    return Rate::other;
}

// The VAT number is preferred to the EIK. With neither, the constant fills the cell, and
// nra_precheck compares with the same constant to find these documents.
std::string party_number(const Party& party) {
    if (!party.vat_number.empty()) return party.vat_number;
    if (!party.eik.empty()) return party.eik;
    return std::string(NRA_NO_NUMBER);
}

std::string upper_currency(std::string_view currency) {
    return common::to_upper(common::trim(currency));
}

// The factor that brings an amount of `currency` into the period's currency; 1 when it is the
// same or when there is no fixed rate (the pre-check names such documents).
double currency_factor(std::string_view currency, std::string_view period_currency) {
    const std::string cur = upper_currency(currency);
    // The period's currency is either BGN or EUR, as period_currency_of returns nothing else, so
    // two cases cover each fixed conversion.
    if (cur == "BGN" && period_currency == "EUR") return 1.0 / NRA_BGN_PER_EUR;
    if (cur == "EUR" && period_currency == "BGN") return NRA_BGN_PER_EUR;
    return 1.0;
}

std::string period_currency_of(std::string_view period) {
    // Comparing as text is enough because the period is six digits with the year first: "202512"
    // sorts before "202601" and gives BGN, "202601" itself gives EUR.
    return period >= std::string_view("202601") ? "EUR" : "BGN";
}

// DD/MM/YYYY of a valid YYYY-MM-DD date.
std::string nra_date(std::string_view iso) {
    // fate_of has checked the date before a document is booked, so the cuts stay inside the text.
    // For example, 2025-03-07 becomes 07/03/2025.
    return std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" +
           std::string(iso.substr(0, 4));
}

// The client's name from the company book, or empty text.
std::string client_name(std::string_view eik, const Json& config) {
    if (eik.empty()) return {};
    // A company book that cannot be read leaves the name blank in the return but does not stop the
    // export.
    try {
        for (const auto& entry : counterparties::_company_book(config)) {
            // The stored number is reduced to its digits before the comparison, so a prefix or
            // blanks in the book do not hide the client. The first match wins, even if its name is
            // empty.
            if (counterparties::_digits(common::json_text(entry, "eik")) == eik) {
                return common::trim(common::json_text(entry, "name"));
            }
        }
    } catch (const std::exception&) {
    }
    return {};
}

// The name is shortened before the document number is added, so a long name never pushes the
// number out. The file name stands in when the party has no name.
std::string doc_label(const run::FileResult& r, const Party& party) {
    std::string label = common::substr_cp(
        party.name.empty() ? r.src.filename().string() : common::trim(party.name), 0, 40);
    if (const std::string number = common::trim(r.fields.invoice_number); !number.empty()) {
        label += " № " + number;
    }
    return label;
}

// A supplier that is not recognised as Bulgarian counts as foreign only if it has some number; one
// without a VAT number or EIK digits is not reported as foreign.
bool foreign_supplier(const invoice::InvoiceFields& f) {
    if (invoice::bulgarski_dostavchik(f)) return false;
    return !common::trim(f.vat_number).empty() || !counterparties::_digits(f.eik).empty();
}

// What happens to one result in the ledgers of `month`.
enum class Fate { never, receipt, other_month, unbooked, booked };

// The order of the tests decides how a document is counted: a receipt of another month is a
// receipt, and a duplicate is dropped before anything else is looked at. The sale flag is set only
// when the answer is booked, so it must not be read otherwise.
Fate fate_of(const run::FileResult& r, std::string_view month, std::string_view client,
             bool& sale) {
    const auto& f = r.fields;
    if (r.is_duplicate || f.doc_type == "proforma") return Fate::never;
    if (f.doc_type == "receipt") return Fate::receipt;
    // A missing or invalid date ends up here too, so the month test below the ledgers' documents
    // can rely on a readable date.
    if (!_iso_date_valid(f.date) || std::string_view(f.date).substr(0, 7) != month) {
        return Fate::other_month;
    }
    // Past this point the document has a ledger code and a total, which book uses without testing
    // again.
    if (nra_doc_code(f.doc_type).empty() || !f.amount_total) return Fate::unbooked;
    const std::string d = counterparties::classify_direction(f, client);
    if (d != invoice::DIR_SALE && d != invoice::DIR_PURCHASE) return Fate::unbooked;
    sale = d == invoice::DIR_SALE;
    return Fate::booked;
}

// Expects a document that fate_of let through. A total of 120 with VAT 20, no conversion and a
// sign of -1 gives a base of -100 and VAT of -20, so it lowers the sums of the ledger.
Booked book(const run::FileResult& r, bool sale, std::string_view period_currency) {
    const auto& f = r.fields;
    Booked b;
    b.result = &r;
    b.sale = sale;
    b.code = std::string(nra_doc_code(f.doc_type));
    b.party = _party(f, sale);
    const double total = _magnitude(f.amount_total, f.doc_type);
    const double vat = f.vat ? _magnitude(f.vat, f.doc_type) : 0.0;
    // The rate is taken from the amounts as issued. After conversion, rounding to cents could
    // shift the ratio on a small document.
    b.rate = rate_of(total, vat, f.vat.has_value());
    const double factor = currency_factor(f.currency, period_currency);
    const double sign = invoice::_sign(f.doc_type);
    // Rounds after the subtraction, after the conversion and after the sign, so the cells and the
    // sums work with whole cents. VAT is converted on its own in the next line, not derived from
    // the converted total.
    b.base = common::round2(common::round2(common::round2(total - vat) * factor) * sign);
    b.vat = common::round2(common::round2(vat * factor) * sign);
    return b;
}

// 03-30, 03-31, 03-41, 03-32, 03-42, 03-43, 03-44 of a purchase: full credit for a document with
// VAT, none for one without.
std::array<double, PURCHASE_CELLS> purchase_cells(const Booked& b) {
    std::array<double, PURCHASE_CELLS> c{};
    if (b.rate == Rate::zero) {
        // VAT too small for rate_of to count is added back, so the cell holds the whole amount of
        // the document.
        c[0] = common::round2(b.base + b.vat);
    } else {
        // Any rate other than zero lands here, including "other", so base and VAT are kept as they
        // are on the document. The remaining cells stay zero from the initialisation.
        c[1] = b.base;
        c[2] = b.vat;
    }
    return c;
}

// Positions in the sales cells (02-10, 02-20, 02-11, 02-21, 02-12, 02-26, 02-22, 02-23, 02-13,
// 02-24, 02-14, 02-15, 02-16, 02-17, 02-18, 02-19, 02-25).
enum SaleCell : std::size_t {
    // Starts at 0 and must keep the order of the amount cells in NRA_PRODAGBI_FIELDS, because
    // ledger_line prints the array by position.
    S10,
    S20,
    S11,
    S21,
    S12,
    S26,
    S22,
    S23,
    S13,
    S24,
    S14,
    S15,
    S16,
    S17,
    S18,
    S19,
    S25
};

// Fills the cells of one rate, then derives the two totals from them. A standard sale of 100 plus
// 20 gives 02-11 and 02-10 of 100 and 02-21 and 02-20 of 20.
std::array<double, SALE_CELLS> sale_cells(const Booked& b) {
    std::array<double, SALE_CELLS> c{};
    switch (b.rate) {
        case Rate::reduced:
            c[S13] = b.base;
            c[S24] = b.vat;
            break;
        case Rate::zero:
            c[S14] = common::round2(b.base + b.vat);
            break;
        case Rate::standard:
        // An unrecognised or mixed rate shares the standard cells with its actual base and VAT;
        // nra_precheck is what tells the user about it.
        case Rate::other:
            c[S11] = b.base;
            c[S21] = b.vat;
            break;
    }
    // The totals come after the switch because they read the cells it fills. 02-17, 02-18, 02-19
    // and 02-25 are not part of the base total.
    c[S10] = common::round2(c[S11] + c[S12] + c[S13] + c[S14] + c[S15] + c[S16] + c[S26]);
    c[S20] = common::round2(c[S21] + c[S22] + c[S23] + c[S24]);
    return c;
}

// Gives the ten values in the order of with_ledger_head. The number n is the line's place in its
// own ledger, and the branch is fixed at 0.
std::vector<std::string> ledger_head(const std::string& vat_number, const std::string& period,
                                     std::size_t n, const Booked& b) {
    const auto& f = b.result->fields;
    return {vat_number,
            period,
            "0",
            std::to_string(n),
            b.code,
            common::trim(f.invoice_number),
            nra_date(f.date),
            party_number(b.party),
            common::trim(b.party.name),
            std::string(GOODS)};
}

// Rounding after each addition keeps binary fractions from building up, so the sums in the return
// match the cents printed on the lines.
template <std::size_t N>
void add_cells(std::array<double, N>& sums, const std::array<double, N>& cells) {
    for (std::size_t i = 0; i < N; ++i)
        sums[i] = common::round2(sums[i] + cells[i]);
}

// One line of a ledger: its head, the document's cells (added to the ledger's sums) and the
// empty last field (02-27 of the sales ledger, 03-45 of the purchase ledger).
template <std::size_t N>
std::string ledger_line(const std::vector<NraField>& fields, std::vector<std::string> values,
                        const std::array<double, N>& cells, std::array<double, N>& sums) {
    // Adding to the sums here ties the return to the lines: a document cannot be printed without
    // being summed. The values are taken as a copy because the amounts are appended to them.
    add_cells(sums, cells);
    for (double c : cells)
        values.push_back(_nra_amount(c));
    values.push_back("");
    return record(fields, values);
}

// The return: the sales cells by their ledger columns (01-12 takes 02-12 and 02-26), the
// purchase cells by theirs; no partial credit is booked, so the coefficient is 0.00 and 01-40 is
// the full credit plus the annual correction.
std::string deklar_record(const NraLedgers& out, const std::string& vat_number,
                          const std::string& company, const std::string& filer,
                          const std::array<double, SALE_CELLS>& s,
                          const std::array<double, PURCHASE_CELLS>& p) {
    const double c4140 = common::round2(p[2] + p[5]);  // 01-41 + 01-43
    // Positive means VAT to pay and goes to 01-50; negative goes to 01-60 with its sign turned.
    // Sales VAT of 20 against a credit of 50 gives 0.00 and 30.00.
    const double diff = common::round2(s[S20] - c4140);
    // The list must match NRA_DEKLAR_FIELDS in order and count. One value left out would move each
    // later amount into its neighbour's field without an error, since record fills a short list
    // with blanks.
    const std::vector<std::string> values = {
        vat_number,
        company,
        out.period,
        filer,
        std::to_string(out.sales),
        std::to_string(out.purchases),
        _nra_amount(s[S10]),
        _nra_amount(s[S20]),
        _nra_amount(s[S11]),
        _nra_amount(s[S21]),
        _nra_amount(s[S12] + s[S26]),
        _nra_amount(s[S22]),
        _nra_amount(s[S23]),
        _nra_amount(s[S13]),
        _nra_amount(s[S24]),
        _nra_amount(s[S14]),
        _nra_amount(s[S15]),
        _nra_amount(s[S16]),
        _nra_amount(s[S17]),
        _nra_amount(s[S18]),
        _nra_amount(s[S19]),
        _nra_amount(p[0]),
        _nra_amount(p[1]),
        _nra_amount(p[2]),
        _nra_amount(p[3]),
        _nra_amount(p[4]),
        _nra_amount(p[5]),
        _nra_amount(0.0),  // 01-33
        _nra_amount(c4140),
        _nra_amount(diff > 0 ? diff : 0.0),
        _nra_amount(diff < 0 ? -diff : 0.0),
        _nra_amount(0.0),
        _nra_amount(0.0),
        _nra_amount(0.0),
        _nra_amount(0.0),
        _nra_amount(0.0),
    };
    return record(NRA_DEKLAR_FIELDS, values);
}

}  // namespace

// Counts the first seven characters of each date and returns the most frequent. Nothing checks
// that they form a month; period_month does that afterwards. Without dates the result is empty.
std::string _glaven_mesec(const std::vector<run::FileResult>& results) {
    std::map<std::string, std::size_t> counts;
    for (const auto& r : results) {
        const std::string date = common::trim(r.fields.date);
        if (date.empty()) continue;
        ++counts[date.substr(0, 7)];
    }
    std::string main;
    std::size_t best = 0;
    for (const auto& [month, n] : counts) {  // in month order: the earliest wins a tie
        if (n > best) main = month, best = n;
    }
    return main;
}

// An empty code means the kind has no place in the ledgers; fate_of turns it into an unbooked
// document.
std::string_view nra_doc_code(std::string_view doc_type) {
    if (doc_type == "invoice") return "01";
    if (doc_type == "debit") return "02";
    if (doc_type == "credit") return "03";
    if (doc_type == "protocol") return "09";
    return {};
}

// Rounding comes before the test for zero, so -0.004 prints as "0.00" and not as "-0.00". A value
// that is not finite prints as "0.00" as well.
std::string _nra_amount(double value) {
    const double v = common::round2(value);
    if (v == 0.0 || !std::isfinite(v)) return "0.00";
    return common::fixed(v, 2);
}

// Walks the results once, adding each booked document to the text and sums of one ledger and
// counting the others by reason. The return is built even when both ledgers are empty.
NraLedgers nra_ledgers(const std::vector<run::FileResult>& results, const ExportContext& ctx) {
    NraLedgers out;
    const std::string month = period_month(results, ctx);
    // Turns 2025-03 into 202503, the form of the period cells and of the currency test.
    out.period = month.substr(0, 4) + month.substr(5, 2);
    out.currency = period_currency_of(out.period);

    const std::string eik = accounts::client_number(std::nullopt, ctx.client, ctx.config);
    // Without a client number the cell stays blank instead of holding a bare country prefix.
    const std::string vat_number = eik.empty() ? "" : "BG" + eik;

    std::array<double, PURCHASE_CELLS> purchase_sums{};
    std::array<double, SALE_CELLS> sale_sums{};
    for (const auto& r : results) {
        bool sale = false;
        switch (fate_of(r, month, ctx.client, sale)) {
            case Fate::never:
                // Inside the switch, continue moves on to the next result, while break leaves only
                // the switch and goes on to the booking.
                continue;
            case Fate::receipt:
                ++out.receipts;
                continue;
            case Fate::other_month:
                out.other_month.push_back(r.src.filename().string());
                continue;
            case Fate::unbooked:
                ++out.unbooked;
                continue;
            case Fate::booked:
                break;
        }
        const Booked b = book(r, sale, out.currency);
        if (sale) {
            // The increment numbers the lines of this ledger from 1 and leaves the count that the
            // return prints. Purchases have their own counter.
            out.prodagbi += ledger_line(NRA_PRODAGBI_FIELDS,
                                        ledger_head(vat_number, out.period, ++out.sales, b),
                                        sale_cells(b), sale_sums);
        } else {
            out.pokupki += ledger_line(NRA_POKUPKI_FIELDS,
                                       ledger_head(vat_number, out.period, ++out.purchases, b),
                                       purchase_cells(b), purchase_sums);
        }
    }
    // Has to follow the loop, as it reads the finished sums and both line counts.
    out.deklar = deklar_record(out, vat_number, common::trim(client_name(eik, ctx.config)),
                               common::trim(common::json_text(ctx.config, NRA_FILER_KEY)),
                               sale_sums, purchase_sums);
    return out;
}

// Names only the groups that occur, so the note is empty when nothing was left out for these
// reasons. With seven documents outside the period it lists five file names and adds that there
// are 2 more.
std::string _nra_note(const NraLedgers& l) {
    std::vector<std::string> parts;
    if (!l.other_month.empty()) {
        std::string s = std::to_string(l.other_month.size()) +
                        " документа без дата или извън периода " + l.period.substr(4, 2) + "/" +
                        l.period.substr(0, 4) + " не влизат в дневниците: ";
        for (std::size_t i = 0; i < l.other_month.size() && i < NAMES_SHOWN; ++i) {
            if (i != 0) s += ", ";
            s += l.other_month[i];
        }
        if (l.other_month.size() > NAMES_SHOWN) {
            s += " и още " + std::to_string(l.other_month.size() - NAMES_SHOWN);
        }
        parts.push_back(s + ".");
    }
    if (l.receipts != 0) {
        parts.push_back(std::to_string(l.receipts) +
                        " касови бележки не влизат в дневниците — касовата бележка не е документ "
                        "по дневника.");
    }
    if (l.unbooked != 0) {
        parts.push_back(std::to_string(l.unbooked) +
                        " документа не влизат в дневниците — без сума, с неясна посока или с вид, "
                        "който не е фактура, известие или протокол.");
    }
    std::string note;
    for (const auto& p : parts) {
        if (!note.empty()) note += " ";
        note += p;
    }
    return note;
}

Written export_nra(const std::vector<run::FileResult>& results, const fs::path& folder,
                   const ExportContext& ctx, std::string* note) {
    // The texts are complete before the disk is touched, so an amount that does not fit its field
    // fails without leaving a folder behind.
    const NraLedgers ledgers = nra_ledgers(results, ctx);
    // The three files are written into a hidden sibling that takes the folder's name only once
    // all three are complete, so a folder that is there is never half written.
    const fs::path tmp = folder.parent_path() / ("." + folder.filename().string() + ".tmp");
    try {
        std::error_code ec;
        // Clears what an interrupted run may have left, so that no old file travels along with the
        // rename. An error here is not raised.
        fs::remove_all(tmp, ec);
        write_export_bytes(tmp / NRA_POKUPKI, ledgers.pokupki);
        write_export_bytes(tmp / NRA_PRODAGBI, ledgers.prodagbi);
        write_export_bytes(tmp / NRA_DEKLAR, ledgers.deklar);
        // On POSIX a directory cannot be renamed onto one that has content. That case becomes an
        // ExportError, and the existing folder keeps its files.
        fs::rename(tmp, folder, ec);
        if (ec) {
            throw ExportError("Папката не можа да се запише: " + folder.string() + " (" +
                              ec.message() + ")");
        }
    } catch (...) {
        // The form with an error code does not throw, so a failed cleanup cannot take the place of
        // the error being passed on.
        std::error_code ignored;
        fs::remove_all(tmp, ignored);
        throw;
    }
    Written w;
    w.path = folder;
    w.written = ledgers.purchases + ledgers.sales;
    // Reached only after the rename has succeeded; after a failure the caller's note is unchanged.
    if (note != nullptr) *note = _nra_note(ledgers);
    return w;
}

// Runs the documents through the same fate_of and book as the export, so its findings refer to
// what the ledgers would hold. It returns one entry for each kind of finding that occurs.
Json nra_precheck(const std::vector<run::FileResult>& results, std::string_view client,
                  const Json& config) {
    // The count n covers each document found, while kojo holds the labels of the first six only.
    struct Kind {
        std::string_view code;
        std::string tekst;
        int n = 0;
        std::vector<std::string> kojo;
    };
    ExportContext ctx;
    ctx.client = std::string(client);
    ctx.config = config;
    ctx.now = Clock::now();
    const std::string month = period_month(results, ctx);
    const std::string period = month.substr(0, 4) + month.substr(5, 2);
    const std::string currency = period_currency_of(period);
    // The order is fixed: the calls of add below pick a kind by its index, from 0 for the month to
    // 5 for the currency.
    std::vector<Kind> kinds = {
        {"month", " документ(а) без дата или от друг месец — не влизат в дневниците за " +
                      month.substr(5, 2) + "/" + month.substr(0, 4)},
        {"number", " документ(а) без ЕИК или ДДС № на контрагента — в дневника стои " +
                       std::string(NRA_NO_NUMBER)},
        {"rate", " документ(а) със ставка, различна от 20 %, 9 % и 0 %"},
        {"foreign",
         " документ(а) от чуждестранен доставчик — обратно начисляване: протоколът (вид 09) "
         "се прави отделно"},
        {"mixed", " документ(а) със смесени ставки — основата е записана на една ставка"},
        {"currency",
         " документ(а) във валута, различна от " + currency + " — сумите са взети без превръщане"},
    };
    const auto add = [&](std::size_t k, const std::string& label) {
        ++kinds[k].n;
        if (kinds[k].kojo.size() < 6) kinds[k].kojo.push_back(label);
    };
    for (const auto& r : results) {
        bool sale = false;
        const Fate fate = fate_of(r, month, client, sale);
        const auto& f = r.fields;
        if (fate == Fate::other_month) {
            // The direction has not been worked out for these documents, so the label takes the
            // party of the purchase side.
            add(0, doc_label(r, _party(f, false)));
            continue;
        }
        // Receipts and unbooked documents are not reported here; the note of the export counts
        // them.
        if (fate != Fate::booked) continue;
        const Booked b = book(r, sale, currency);
        const std::string label = doc_label(r, b.party);
        if (party_number(b.party) == NRA_NO_NUMBER) add(1, label);
        // A document with an unusual ratio is reported either as mixed or as a different rate,
        // never as both.
        if (b.rate == Rate::other) add(invoice::smesena_stavka(f) ? 4 : 2, label);
        if (!sale && foreign_supplier(f)) add(3, label);
        const std::string cur = upper_currency(f.currency);
        // BGN and EUR are left out because currency_factor converts between them. An empty
        // currency is not reported, and its amounts are taken with a factor of 1.
        if (!cur.empty() && cur != currency && cur != "BGN" && cur != "EUR") add(5, label);
    }
    Json list = Json::array();
    for (const auto& k : kinds) {
        if (k.n == 0) continue;
        list.push_back(Json{{"code", k.code}, {"tekst", k.tekst}, {"n", k.n}, {"kojo", k.kojo}});
    }
    return list;
}

}  // namespace tavrix::exports
