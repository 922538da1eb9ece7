// Any bytes as a CSV/TXT chart file: decoding, splitting, rows, index and heading number.
#include "accounts/accounts_private.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrix::accounts;
    const auto sheet = _read_csv_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto rows = _chart_rows_from_grid(sheet.grid);
    const auto index = chart_index(rows);
    (void)chart_guess_accounts(&index);
    (void)_eik_from_heading(sheet.heading_lines);
    return 0;
}
