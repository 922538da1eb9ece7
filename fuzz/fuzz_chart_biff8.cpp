// Any bytes as an Excel 97-2003 workbook for our own compound-file and BIFF8 reader, which runs
// in this process (unlike FreeXL), so it must survive every input by itself.
#include "accounts/accounts_private.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrix::accounts;
    bool supported = false;
    const auto sheet =
        _read_biff8_bytes(std::string_view(reinterpret_cast<const char*>(data), size), supported);
    if (sheet.error.empty()) {
        (void)_chart_rows_from_grid(sheet.grid);
        (void)_eik_from_heading(sheet.heading_lines);
    }
    return 0;
}
