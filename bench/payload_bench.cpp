// A big month in the review: 3,000 rows as a service would read them, then one cell correction
// as the page sends it. Prints the time of the row payload alone, of its text form, and of the
// whole correction (store, payload, text), each the median of several rounds.
#include "common/json.h"
#include "review/review.h"
#include "testkit/temp_home.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tavrix;

namespace {

// Must stay above 2, because main corrects the rows at index 0, 1 and 2.
constexpr int ROWS = 3000;
constexpr int ROUNDS = 7;

// Runs work ROUNDS times and returns the middle of the sorted times: with 7 rounds that is ms[3],
// with three rounds on either side, so one slow first round does not shift the figure. Whatever
// work changes in its captures stays changed for the next round.
double median_ms(const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < ROUNDS; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Depends on n alone, so each run measures the same data. Supplier and eik both come from n % 97,
// so 3,000 rows share 97 counterparties with 30 or 31 rows each.
run::FileResult row(int n, const std::filesystem::path& folder) {
    static const char* const PAYMENTS[] = {"по банка", "в брой", "с карта", ""};
    run::FileResult r;
    r.src = folder / ("g" + std::to_string(10000 + n) + ".pdf");
    auto& f = r.fields;
    f.supplier = "Доставчик " + std::to_string(n % 97);
    f.eik = std::to_string(200000000 + n % 97);
    f.recipient = "Клиент ЕООД";
    f.recipient_eik = "123456786";
    // Days run from 01 to 28. The zero is added while n % 28 is below 9: n = 8 gives 2025-03-09
    // and n = 9 gives 2025-03-10.
    f.date = "2025-03-" + std::string(n % 28 < 9 ? "0" : "") + std::to_string(1 + n % 28);
    f.amount_total = 12.0 * (1 + n % 50);
    f.vat = 2.0 * (1 + n % 50);
    f.invoice_number = "G" + std::to_string(n);
    f.doc_type = "invoice";
    f.currency = "EUR";
    f.payment = PAYMENTS[n % 4];
    f.confidence = 0.9;
    r.new_name = f.date + "_" + f.supplier + "_" + f.invoice_number + ".pdf";
    r.target_folder = "2025-03";
    return r;
}

}  // namespace

int main() {
    testing::TempHome home;
    const std::filesystem::path folder = testing::make_temp_dir("tavrix-bench-payload");
    review::RunState state;
    state.folder = folder.string();
    state.my = "123456786";
    run::RunReport report;
    report.applied = true;
    for (int i = 0; i < ROWS; ++i)
        report.results.push_back(row(i, folder));
    state.report = std::move(report);

    std::size_t bytes = 0;
    const double build = median_ms([&] { review::payload(state); });
    // Built once outside the timing, so that the next figure covers only the conversion to text.
    const common::Json answer = review::payload(state);
    const double text = median_ms([&] { bytes = common::dump_json(answer, false).size(); });
    // Shared by the three corrections below and never reset, so every round stores a text not used
    // before: P1 to P7, then Q8 to Q14, then 602/15 to 602/21.
    int n = 0;
    const double correction = median_ms([&] {
        const common::Json src = state.report->results[0].src.string();
        const common::Json out = review::set_text(state, src, "number", "P" + std::to_string(++n));
        bytes = common::dump_json(out, false).size();
    });
    // Saved now because the later measurements overwrite bytes; the last printf shows the size
    // left by the account correction.
    const double whole_bytes = static_cast<double>(bytes);
    const common::Json changed = common::Json{{"rows", "changed"}};
    const double partial = median_ms([&] {
        const common::Json src = state.report->results[1].src.string();
        const common::Json out = review::set_text(state, src, "number", "Q" + std::to_string(++n),
                                                  review::Rows::changed);
        bytes = common::dump_json(out, false).size();
    });
    // Row 2 has the same supplier and eik as rows 99, 196 and so on, 31 rows in all.
    const double account = median_ms([&] {
        const common::Json src = state.report->results[2].src.string();
        const common::Json out = review::set_text(
            state, src, "account", "602/" + std::to_string(++n), review::Rows::changed);
        bytes = common::dump_json(out, false).size();
    });
    std::printf("rows %d, answer %.2f MiB\n", ROWS, whole_bytes / (1 << 20));
    std::printf("payload built     %8.1f ms\n", build);
    std::printf("payload as text   %8.1f ms\n", text);
    std::printf("one correction    %8.1f ms (store, payload, text)\n", correction);
    std::printf("changed rows only %8.1f ms (store, rows of the correction, totals, text)\n",
                partial);
    std::printf("a learned account %8.1f ms (rows of the same counterparty, %zu bytes)\n", account,
                bytes);
    return 0;
}
