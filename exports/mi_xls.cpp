// Microinvest XLS: the Excel import of operations, one row per document with its two accounts in
// one expression, and a second sheet with the import settings.

#include "common/amount.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/exports_private.h"
#include "exports/programs_private.h"

#include <algorithm>

namespace tavrix::exports {

// Titles of columns A to AA, in sheet order. `_mi_xls_row` fills A to P by position and leaves the
// rest without cells, so a title inserted or moved here must be matched there and in the letters
// of `MI_XLS_MAP`. Titles may repeat ("Дата" stands at both C and T), so they cannot serve as
// keys.
const std::vector<std::string_view> MI_XLS_HEAD = {"Сума*",
                                                   "Сметки",
                                                   "Дата",
                                                   "Партньор",
                                                   "Булстат/ЕИК",
                                                   "ДДС Номер",
                                                   "IBAN",
                                                   "Документ",
                                                   "Тип",
                                                   "Дата на документа",
                                                   "Основание",
                                                   "Забележка",
                                                   "Втора забележка",
                                                   "Вид сделка",
                                                   "VIES",
                                                   "Месец за експорт",
                                                   "Тип операция",
                                                   "Вид на стоката/операцията",
                                                   "Документ №",
                                                   "Дата",
                                                   "Стойност на ДДС",
                                                   "Описание на доставката",
                                                   "Основание",
                                                   "Забележка",
                                                   "Операция по ДДС",
                                                   "Месец за експорт",
                                                   "Сметка за разход"};

// The settings sheet's pairs of import field and column letter, kept in the order of
// `MI_XLS_HEAD`: the eighth title, "Документ", is column H here. A list of pairs keeps that order
// when the rows are written.
const std::vector<std::pair<std::string_view, std::string_view>> MI_XLS_MAP = {
    {"Колона за суми", "A"},
    {"Колона за сметки", "B"},
    {"Колона за дата", "C"},
    {"Колона на партньор", "D"},
    {"Колона за Булстат\\ЕИК", "E"},
    {"Колона за ДДС номер", "F"},
    {"IBAN", "G"},
    {"Колона за номер на док.", "H"},
    {"Колона за вид док.", "I"},
    {"Колона за дата на док.", "J"},
    {"Колона за основание", "K"},
    {"Колона за забележка", "L"},
    {"Колона за втора забележка", "M"},
    {"Колона за вид сделка", "N"},
    {"Колона за VIES", "O"},
    {"Колона за месец за експорт", "P"},
    {"Тип операция", "Q"},
    {"Вид на стоката/операцията", "R"},
    {"Документ №", "S"},
    {"Дата", "T"},
    {"Стойност на ДДС", "U"},
    {"Описание на доставката", "V"},
    {"Основание", "W"},
    {"Забележка", "X"},
    {"Операция по ДДС", "Y"},
    {"Месец за експорт", "Z"},
    {"Сметка за разход", "AA"},
};

// Any type other than credit or debit, an empty one included, is marked as an invoice.
std::string_view mi_xls_doctype(std::string_view doc_type) {
    if (doc_type == "credit") return "КИ";
    if (doc_type == "debit") return "ДИ";
    return "Ф-ра";
}

// Only the first ten characters are tested, so "2026-07-22T10:00" still becomes a day number,
// while a failed test keeps the whole value as text. Validation comes first so that the
// fixed-position `stoi` calls get digits only. 1900-03-01 has serial 61 and becomes a number; one
// day earlier stays text.
MiCell _mi_xls_date(std::string_view value) {
    const std::string_view head = value.substr(0, std::min<size_t>(10, value.size()));
    if (_iso_date_valid(head)) {
        const int y = std::stoi(std::string(head.substr(0, 4)));
        const int m = std::stoi(std::string(head.substr(5, 2)));
        const int d = std::stoi(std::string(head.substr(8, 2)));
        const double serial = xls_date_serial(y, m, d);
        // The spreadsheet counts a 29 February 1900 that never was: earlier days stay text.
        if (serial > 60) return MiCell{MiCell::Kind::date_serial, {}, serial};
    }
    return MiCell{MiCell::Kind::date_text, std::string(value), 0.0};
}

std::vector<MiCell> _mi_xls_row(const invoice::InvoiceFields& f, std::string_view client,
                                const accounts::DefaultAccounts& acc) {
    // Any direction but a sale is laid out as a purchase, so the caller drops undecided documents
    // beforehand when it has a client.
    const bool sale = counterparties::classify_direction(f, client) == invoice::DIR_SALE;
    const Party party = _party(f, sale);
    const double sign = invoice::_sign(f.doc_type);
    const double total = common::round2(_magnitude(f.amount_total, f.doc_type) * sign);
    // A missing VAT amount and a zero one count alike: no "%" in the expression and the no-VAT
    // term in column N.
    const bool has_vat = f.vat && *f.vat != 0.0;
    const std::string own_set = common::trim(f.account);
    const std::string other_set = common::trim(f.counter_account);
    // An account set on the document wins over the default; one holding only blanks is trimmed to
    // empty and falls back.
    const std::string own = !own_set.empty() ? own_set : (sale ? acc.income : acc.expense);
    const std::string other = !other_set.empty() ? other_set : (sale ? acc.customer : acc.supplier);
    std::string expression;
    // The customer or supplier account and the own account swap sides with the direction, but "%"
    // stays with the own account. With own 701 and other 411 a sale with VAT gives "411-701%";
    // with own 602 and other 401 a purchase gives "602%-401".
    if (sale) {
        expression = other + "-" + own + (has_vat ? "%" : "");
    } else {
        expression = own + (has_vat ? "%" : "") + "-" + other;
    }
    const std::string_view term = has_vat ? (sale ? MI_VT_SALE : MI_VT_PURCHASE) : MI_VT_NOVAT;
    const std::string number = _ndoc(f.invoice_number);
    const std::string label = invoice::_doc_label(f.doc_type);

    auto text = [](std::string value) { return MiCell{MiCell::Kind::text, std::move(value), 0.0}; };
    const MiCell blank{};
    const MiCell date = _mi_xls_date(f.date);
    // Cells go by position, A to P, so an unused column needs its blank to keep the later ones in
    // place. The one date serves C, J and P. Column K joins the label and the ten-digit number, or
    // holds the number alone when there is no label.
    return {
        MiCell{MiCell::Kind::number, {}, total},
        text(expression),
        date,
        text(party.name),
        text(party.eik),
        text(party.vat_number),
        blank,
        text(number),
        text(std::string(mi_xls_doctype(f.doc_type))),
        date,
        text(label.empty() ? number : label + " " + number),
        blank,
        blank,
        text(std::string(term)),
        MiCell{MiCell::Kind::number, {}, 1.0},
        date,
    };
}

namespace {

// Empty text becomes a blank cell instead of an empty string. A date kept as text, or left empty,
// still carries the date style, so the column is formatted alike throughout.
XlsCell xls_cell(const MiCell& c, std::uint16_t date_style) {
    switch (c.kind) {
        case MiCell::Kind::blank:
            return XlsCell::blank();
        case MiCell::Kind::text:
            return c.text.empty() ? XlsCell::blank() : XlsCell::of_text(c.text);
        case MiCell::Kind::number:
            return XlsCell::of_number(c.number);
        case MiCell::Kind::date_serial:
            return XlsCell::of_number(c.number, date_style);
        case MiCell::Kind::date_text:
            return c.text.empty() ? XlsCell::blank(date_style)
                                  : XlsCell::of_text(c.text, date_style);
    }
    return XlsCell::blank();
}

}  // namespace

Written export_microinvest_xls(const std::vector<run::FileResult>& results, const fs::path& out,
                               std::string_view client,
                               const std::optional<accounts::DefaultAccounts>& given) {
    const accounts::DefaultAccounts acc = _accounts_or_defaults(given);
    const bool client_set = !common::trim(client).empty();
    XlsWorkbook wb;
    const std::uint16_t bold = wb.add_style(XlsStyle{.bold = true});
    const std::uint16_t date_style = wb.add_style(XlsStyle{.num_format = "DD.MM.YYYY"});

    XlsSheet data{.name = std::string(MI_XLS_SHEET)};
    std::vector<XlsCell> head;
    for (auto h : MI_XLS_HEAD)
        head.push_back(XlsCell::of_text(std::string(h), bold));
    data.rows.push_back(std::move(head));
    Written done{out, 0, 0};
    for (const auto& r : results) {
        const auto& f = r.fields;
        // Duplicates and pro-formas are passed over before the counting, so `skipped` covers only
        // exportable documents that could not be written.
        if (!_exportable(r)) continue;
        if (common::trim(f.date).empty() || !f.amount_total) {
            ++done.skipped;
            continue;
        }
        // Without a client text the direction is not tested, and every dated document with a total
        // gets a row.
        if (client_set) {
            const std::string d = counterparties::classify_direction(f, client);
            if (d != invoice::DIR_SALE && d != invoice::DIR_PURCHASE) {
                ++done.skipped;
                continue;
            }
        }
        std::vector<XlsCell> row;
        for (const auto& c : _mi_xls_row(f, client, acc))
            row.push_back(xls_cell(c, date_style));
        data.rows.push_back(std::move(row));
        ++done.written;
    }

    XlsSheet setup{.name = std::string(MI_XLS_SETTINGS_SHEET)};
    setup.rows.push_back({XlsCell::of_text("Настройка", bold), XlsCell::blank(),
                          XlsCell::of_text("Описание", bold)});
    setup.rows.push_back(
        {XlsCell::of_text("Sheet с данни"), XlsCell::of_text(std::string(MI_XLS_SHEET)),
         XlsCell::of_text("Направено от Tavrix. Изберете файла в Делта и натиснете "
                          "Напред — полетата се попълват сами от този лист.")});
    setup.rows.push_back({XlsCell::of_text("Начален ред"), XlsCell::of_number(2)});
    // Row 1 holds the titles, so three documents occupy rows 2 to 4 and the last row is 3 + 1 = 4.
    // With none written the value stays 2, so the end never precedes the start row.
    setup.rows.push_back({XlsCell::of_text("Краен ред"),
                          XlsCell::of_number(double(std::max<std::size_t>(2, done.written + 1)))});
    for (const auto& [label, column] : MI_XLS_MAP) {
        setup.rows.push_back(
            {XlsCell::of_text(std::string(label)), XlsCell::of_text(std::string(column))});
    }
    wb.sheets.push_back(std::move(data));
    wb.sheets.push_back(std::move(setup));
    // A failed write throws, so the counts are returned only for a file that was written.
    write_xls(wb, out);
    return done;
}

}  // namespace tavrix::exports
