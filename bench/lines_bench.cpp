// Figures for reading line items from a text PDF: a three-page ruled invoice of 60 lines, read
// whole by izvleki_redove (text, rules and tables), beside the text extraction alone for the
// same file. The reader runs on every use of a document's lines, with no cache for text PDFs.
#include "lines/lines.h"
#include "run/pdf_private.h"

#include "testkit/ruled_pdf.h"
#include "testkit/temp_home.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;

constexpr int PAGES = 3;
constexpr int LINES_PER_PAGE = 20;

// Builds one table per page, with line numbers running on across the pages. The invoice's heading
// is on the first page only and the totals are on the last.
void write_invoice(const std::filesystem::path& path) {
    std::vector<testing::RuledPage> pages;
    int n = 0;
    for (int p = 0; p < PAGES; ++p) {
        testing::RuledPage page;
        testing::RuledTable t;
        t.widths = {25, 215, 45, 60, 70, 80};
        // The first table starts lower to leave room for the heading texts above it.
        t.top = p == 0 ? 160 : 60;
        // The column titles appear once, so the tables on later pages begin directly with items.
        if (p == 0) {
            page.texts = {{40, 60, "ФАКТУРА № 0000000042 / 01.03.2026", 12},
                          {40, 90, "Доставчик: Пример ООД, ЕИК 123456789, ДДС BG123456789", 9},
                          {40, 105, "Получател: Клиент ЕООД, ЕИК 987654321", 9}};
            t.rows.push_back({"№", "Наименование", "Мярка", "Количество", "Ед. цена", "Стойност"});
        }
        for (int i = 0; i < LINES_PER_PAGE; ++i) {
            ++n;
            // Every seventh item has a name on two printed lines, 8 of the 60, and each must still
            // be read as one line item.
            const bool wrapped = n % 7 == 0;
            // The amount is worked out in tenths to avoid floating point: a quantity of 3 gives
            // 375, printed as 37, then 5 and a closing 0, so "37,50".
            t.rows.push_back({std::to_string(n),
                              "Резервна част арт. " + std::to_string(100000 + n * 37) +
                                  (wrapped ? "\nза помпа, комплект" : ""),
                              "бр.", std::to_string(n % 5 + 1), "12,50",
                              std::to_string((n % 5 + 1) * 125 / 10) + "," +
                                  std::to_string((n % 5 + 1) * 125 % 10) + "0"});
        }
        if (p == PAGES - 1) {
            // This row sits in the same table but is not an item; `main` expects a count without
            // it.
            t.rows.push_back({"", "Общо:", "", "", "", "1 000,00"});
            page.texts.push_back({40, 800, "ДДС 20%: 200,00   Сума за плащане: 1 200,00", 9});
        }
        page.tables = {t};
        pages.push_back(std::move(page));
    }
    testing::write_ruled_pdf(path, pages);
}

// Average wall time of one call in milliseconds, with the first call left out of the measurement.
// `rounds` must be above zero, as it is the divisor.
template <class F>
double ms_each(int rounds, F f) {
    f();  // warm the caches (fonts, contexts) once
    const auto t = Clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count() / rounds;
}

}  // namespace

int main() {
    const auto dir = testing::make_temp_dir("lines_bench");
    const auto pdf = dir / "invoice.pdf";
    write_invoice(pdf);
    size_t lines = 0;
    std::string kak;
    const int rounds = 50;
    // The count and `kak` are kept from the last round, for the report and the exit status.
    const double whole = ms_each(rounds, [&] {
        const auto got = lines::izvleki_redove(pdf);
        lines = got.lines.size();
        kak = got.kak;
    });
    size_t chars = 0;
    // Same file and same number of rounds, so the gap between the two figures shows roughly what
    // reading rules and tables adds to the text.
    const double text = ms_each(rounds, [&] { chars = run::_pdf_text(pdf).size(); });
    std::printf("ruled invoice: %d pages, %zu lines read (%s), %zu bytes of text\n", PAGES, lines,
                kak.c_str(), chars);
    std::printf("%-40s %8.2f ms per document %8.2f ms per page\n", "izvleki_redove", whole,
                whole / PAGES);
    std::printf("%-40s %8.2f ms per document %8.2f ms per page\n", "run::_pdf_text alone", text,
                text / PAGES);
    std::filesystem::remove_all(dir);
    // The exit status is 0 only when exactly 60 lines were read, so a quick but wrong reading
    // counts as a failure. Time itself has no limit here.
    return lines == size_t(PAGES) * LINES_PER_PAGE ? 0 : 1;
}
