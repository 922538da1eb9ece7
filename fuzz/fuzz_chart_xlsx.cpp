// Any bytes as an .xlsx/.xlsm workbook: the ZIP container, the package parts and the sheet.
#include "accounts/accounts_private.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrix::accounts;
    const auto sheet =
        _read_xlsx_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto index = chart_index(_chart_rows_from_grid(sheet.grid));
    (void)chart_guess_accounts(&index);
    (void)_eik_from_heading(sheet.heading_lines);
    return 0;
}
