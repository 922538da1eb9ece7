/*
 * Builds invoice rows in memory as input for export code: one fixed run and random runs of any
 * size. Both wrap their fields through export_result, and the fixed run makes its purchases with
 * export_purchase, then overrides single fields. What makes a row a sale or a purchase is the side
 * that carries EXPORT_CLIENT as its EIK. No state survives a call, so each run is built afresh and
 * the caller may change it freely.
 */
#include "testkit/export_rows.h"

#include "common/amount.h"

#include <iterator>
#include <random>

namespace tavrix::testing {

namespace fs = std::filesystem;
using invoice::InvoiceFields;
using run::FileResult;

// The client is filled in as recipient, so callers only vary the supplier side. The total includes
// the VAT: 1250.00 with 208.33 leaves a base of 1041.67, which is a rate of 20%. An absent amount
// (nullopt) and 0.0 are stored as different values.
InvoiceFields export_purchase(std::string supplier, std::string eik, std::string date,
                              std::string number, std::optional<double> total,
                              std::optional<double> vat, std::string doc_type) {
    InvoiceFields f;
    f.supplier = std::move(supplier);
    f.eik = std::move(eik);
    f.recipient = "Нашата Фирма ООД";
    f.recipient_eik = EXPORT_CLIENT;
    f.date = std::move(date);
    f.invoice_number = std::move(number);
    f.amount_total = total;
    f.vat = vat;
    f.doc_type = std::move(doc_type);
    return f;
}

// The path is only composed from "/docs" and the name; no file is created, so code that opens src
// will not find one through this helper.
FileResult export_result(std::string name, InvoiceFields fields, bool duplicate) {
    FileResult r;
    r.src = fs::path("/docs") / name;
    r.fields = std::move(fields);
    r.is_duplicate = duplicate;
    return r;
}

std::vector<FileResult> export_sample_run() {
    std::vector<FileResult> run;
    // Takes the fields by value, so a named row such as orbita or sale stays intact after it is
    // added and can be used again further down.
    auto add = [&](std::string name, InvoiceFields f, bool dup = false) {
        run.push_back(export_result(std::move(name), std::move(f), dup));
    };
    InvoiceFields orbita = export_purchase("Орбита Принт ЕООД", "900000110", "2026-03-02",
                                           "0000012345", 1250.0, 208.33);
    orbita.vat_number = "BG900000110";
    orbita.payment = "по банка";
    add("a01.pdf", orbita);
    InvoiceFields credit =
        export_purchase("Бета ООД", "200000001", "2026-03-03", "КИ-7", 66.26, 11.04, "credit");
    credit.payment = "в брой";
    add("a02.pdf", credit);
    // This row and the next differ in kind: here the VAT is absent, there it is present and zero.
    add("a03.pdf", export_purchase("Гама ЕТ", "200000002", "2026-03-04", "3", 50.0, std::nullopt));
    add("a04.pdf", export_purchase("Делта АД", "200000003", "2026-03-05", "4", 80.0, 0.0));
    // Rates away from 20%: 12.5 on a base of 87.5 is about 14.29%, and in the next row 12.5 on a
    // base of 100 is exactly 12.5%.
    add("a05.pdf", export_purchase("Ета ООД", "200000004", "2026-03-06", "5", 100.0, 12.5));
    add("a06.pdf", export_purchase("Жита ООД", "200000005", "2026-03-06", "6", 112.5, 12.5));
    add("a07.pdf", export_purchase("Зета ООД", "200000006", "2026-03-07", "7", std::nullopt, 20.0));
    // Built by hand because export_purchase would put the client on the recipient side. The
    // buyer's number keeps its "BG" prefix and spaces, so an export has to cope with them.
    InvoiceFields sale;
    sale.supplier = "Нашата Фирма ООД";
    sale.eik = EXPORT_CLIENT;
    sale.recipient = "Клиент Едно ООД";
    sale.recipient_eik = "BG 201 234 567";
    sale.date = "2026-03-08";
    sale.invoice_number = "8";
    sale.amount_total = 240.0;
    sale.vat = 40.0;
    sale.doc_type = "invoice";
    sale.payment = "с карта";
    add("a08.pdf", sale);
    InvoiceFields remembered =
        export_purchase("Йота ООД", "200000007", "2026-03-09", "9", 120.0, 20.0);
    remembered.account = "602/3";
    remembered.counter_account = "401/6";
    add("a09.pdf", remembered);
    // Same fields as a01.pdf under another name; only the flag marks it as a duplicate.
    add("a10.pdf", orbita, true);
    add("a11.pdf",
        export_purchase("Каппа ООД", "200000008", "2026-03-10", "ПФ-1", 60.0, 10.0, "proforma"));
    add("a12.pdf", export_purchase("Сервиз; Юг \"Север\" ООД", "200000009", "2026-03-11", "12",
                                   1250.0, 208.33));
    add("a13.pdf", export_purchase("Szőlő Kft", "", "2026-03-12", "HU-13", 24.0, 4.0));
    // Copied from the sale, so the date, amounts and payment stay the same and only the buyer and
    // the number differ.
    InvoiceFields foreign = sale;
    foreign.recipient = "Клон Две";
    foreign.recipient_eik = "DE 123 456 789";
    foreign.invoice_number = "14";
    add("a14.pdf", foreign);
    add("a15.pdf", export_purchase("Без Дата ООД", "200000010", "", "15", 30.0, 5.0));
    add("a16.pdf",
        export_purchase("Дебит ООД", "200000011", "2026-03-13", "16", -48.0, -8.0, "debit"));
    return run;
}

// All choices come from one generator, so the same arguments repeat the same run within one build;
// the standard leaves the distributions' algorithms to each library. Adding, removing or moving a
// draw changes every value after it. The count does not influence the draws, so a shorter run
// equals the start of a longer one with the same seed and name_chars.
std::vector<FileResult> export_random_run(std::size_t count, std::uint32_t seed,
                                          std::size_t name_chars) {
    std::mt19937 rng(seed);
    // Gives an index from 0 to n - 1, both ends included. n must be at least 1, since 0 - 1 would
    // wrap to the largest size_t.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    static const char* const PIECES[] = {"Алфа", "Бета", "Щит",     "ЮЖЕН", "ő",   "Ωμέγα",
                                         "中文", "😀",    "=SUM(1)", "; \"", "ёЁ",  "Ñandú",
                                         "ООД",  "ЕООД", " ",       "0000", "№ 5", "\t"};
    static const char* const TYPES[] = {"invoice",  "credit",   "debit", "receipt",
                                        "proforma", "protocol", ""};
    static const char* const PAYMENTS[] = {"в брой", "по банка", "с карта", "смесено", ""};
    std::vector<FileResult> run;
    run.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Length is measured in UTF-8 bytes: "Алфа" alone is 8 and ends the loop for name_chars =
        // 8. Whole pieces are added, so no character is cut. The index after the last space keeps
        // names distinct within a run.
        std::string name;
        while (name.size() < name_chars)
            name += PIECES[pick(std::size(PIECES))];
        name += " " + std::to_string(i);
        std::optional<double> total, vat;
        if (pick(10) != 0) {
            total = common::round2(std::uniform_real_distribution<double>(-2000, 200000)(rng));
        }
        // Drawn independently of the total, so VAT may exceed it or have the other sign. One row
        // in six has no VAT, and one in eight of the rest has exactly 0.0.
        if (pick(6) != 0) {
            vat = pick(8) == 0
                      ? 0.0
                      : common::round2(std::uniform_real_distribution<double>(-400, 40000)(rng));
        }
        InvoiceFields f;
        // 0 is a sale, 1 a purchase, and 2 leaves both EIKs and the recipient empty, so nothing
        // tells which side the client is on.
        const std::size_t direction = pick(3);
        if (direction == 0) {  // sale
            f.supplier = "Нашата Фирма ООД";
            f.eik = EXPORT_CLIENT;
            f.recipient = name;
            f.recipient_eik = pick(2) ? std::to_string(200000000 + i) : "DE " + std::to_string(i);
        } else {
            f.supplier = name;
            f.eik = direction == 1 ? std::to_string(300000000 + i) : "";
            f.recipient = direction == 1 ? "Нашата Фирма ООД" : "";
            f.recipient_eik = direction == 1 ? EXPORT_CLIENT : "";
            f.vat_number = pick(2) ? "BG" + f.eik : "";
        }
        // Months run from 01 to 09 and days from 10 to 19, so the text is a real date of fixed
        // width without padding. About one row in twelve has none.
        f.date = pick(12) ? "2026-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10))
                          : "";
        // Two numbers in three gain leading zeros, so 42 becomes "00042" and an export that treats
        // it as a number would lose them.
        f.invoice_number = (pick(3) ? "000" : "") + std::to_string(rng() % 100000);
        f.amount_total = total;
        f.vat = vat;
        f.doc_type = TYPES[pick(std::size(TYPES))];
        f.payment = PAYMENTS[pick(std::size(PAYMENTS))];
        // The two accounts are drawn separately, so a row can carry one without the other.
        if (pick(4) == 0) f.account = "602/" + std::to_string(pick(20));
        if (pick(4) == 0) f.counter_account = "401/" + std::to_string(pick(20));
        run.push_back(export_result("r" + std::to_string(i) + ".pdf", std::move(f), pick(20) == 0));
    }
    return run;
}

}  // namespace tavrix::testing
