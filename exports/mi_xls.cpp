// Microinvest XLS: the Excel import of operations, one row per document with its two accounts in
// one expression, and a second sheet with the import settings.

#include "common/amount.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "exports/programs_private.h"

#include <chrono>

namespace tavrix::exports {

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

std::string_view mi_xls_doctype(std::string_view doc_type) {
    if (doc_type == "credit") return "КИ";
    if (doc_type == "debit") return "ДИ";
    return "Ф-ра";
}

MiCell _mi_xls_date(std::string_view value) {
    const std::string_view head = value.substr(0, std::min<size_t>(10, value.size()));
    if (_iso_date_valid(head)) {
        using namespace std::chrono;
        const auto y = std::stoi(std::string(head.substr(0, 4)));
        const auto m = std::stoi(std::string(head.substr(5, 2)));
        const auto d = std::stoi(std::string(head.substr(8, 2)));
        const sys_days day =
            year_month_day{year{y}, month{unsigned(m)}, std::chrono::day{unsigned(d)}};
        const sys_days epoch = year_month_day{year{1899}, December, std::chrono::day{30}};
        const auto serial = (day - epoch).count();
        // Days before 1 March 1900 are one less in the spreadsheet's count (its 29 February 1900).
        if (serial > 60) return MiCell{MiCell::Kind::date_serial, {}, double(serial)};
    }
    return MiCell{MiCell::Kind::date_text, std::string(value), 0.0};
}

std::vector<MiCell> _mi_xls_row(const run::InvoiceFields& f, std::string_view client,
                                const accounts::DefaultAccounts& acc) {
    const bool sale = counterparties::classify_direction(f, client) == run::DIR_SALE;
    const Party party = _party(f, sale);
    const double sign = run::_sign(f.doc_type);
    const double total = common::round2(_magnitude(f.amount_total, f.doc_type) * sign);
    const bool has_vat = f.vat && *f.vat != 0.0;
    const std::string own_set = common::trim(f.account);
    const std::string other_set = common::trim(f.counter_account);
    const std::string own = !own_set.empty() ? own_set : (sale ? acc.income : acc.expense);
    const std::string other = !other_set.empty() ? other_set : (sale ? acc.customer : acc.supplier);
    std::string expression;
    if (sale) {
        expression = other + "-" + own + (has_vat ? "%" : "");
    } else {
        expression = own + (has_vat ? "%" : "") + "-" + other;
    }
    const std::string_view term = has_vat ? (sale ? MI_VT_SALE : MI_VT_PURCHASE) : MI_VT_NOVAT;
    const std::string number = _ndoc(f.invoice_number);
    const std::string label = run::_doc_label(f.doc_type);

    auto text = [](std::string value) { return MiCell{MiCell::Kind::text, std::move(value), 0.0}; };
    const MiCell blank{};
    const MiCell date = _mi_xls_date(f.date);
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

}  // namespace tavrix::exports
