// How long reading a client's chart from the store takes (the row payload does it once per
// payload and rebuilds the index each time), and the cost of parsing chart files.
#include "accounts/accounts_private.h"
#include "testkit/temp_home.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace tavrix;
using Clock = std::chrono::steady_clock;

namespace {

// Builds made-up charts of 300, 1000 and 5000 accounts, saves each to the store under one client
// number, then times 20 calls each of reading the chart, reading its info and parsing the same
// accounts from a CSV file. Each printed figure is the mean milliseconds per call, taken on the
// steady clock so that a change of the system time cannot distort it.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    testing::TempHome home;
    const char* names[] = {"Енел Строй ЕООД", "Мега Груп ООД", "„Алфа“ АД", "Бета-Трейд ЕТ"};
    for (const int size : {300, 1000, 5000}) {
        std::vector<accounts::ChartRow> rows;
        std::string csv = "ЕИК: 123456789\nНомер;Име\n";
        for (int i = 0; i < size; ++i) {
            // The index is appended to both number and name, so account numbers stay unique within
            // a chart while roots and names repeat. For i = 4 the row is 411/4, "Енел Строй ЕООД
            // 4".
            const std::string root = i % 3 == 0 ? "401" : (i % 3 == 1 ? "411" : "602");
            const std::string number = root + "/" + std::to_string(i);
            const std::string name = std::string(names[i % 4]) + " " + std::to_string(i);
            rows.push_back({number, name});
            csv += number + ";\"" + name + "\"\n";
        }
        accounts::chart_save("123456789", rows, "bench.csv");
        const int reps = 20;
        auto start = Clock::now();
        for (int r = 0; r < reps; ++r)
            (void)accounts::chart_get("123456789");
        const double get_ms = ms_since(start) / reps;
        start = Clock::now();
        for (int r = 0; r < reps; ++r)
            (void)accounts::chart_info("123456789");
        const double info_ms = ms_since(start) / reps;
        // Written before the clock restarts, so the parse average leaves out the cost of writing
        // the file.
        testing::write_file(home.file("chart.csv"), csv);
        start = Clock::now();
        for (int r = 0; r < reps; ++r)
            (void)accounts::chart_parse(home.file("chart.csv"));
        const double parse_ms = ms_since(start) / reps;
        std::printf(
            "rows %5d: chart_get %7.2f ms, chart_info %7.2f ms, chart_parse(csv) %7.2f ms\n", size,
            get_ms, info_ms, parse_ms);
    }
    return 0;
}
