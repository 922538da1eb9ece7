// Any bytes as an .xls workbook. The .xls reader opens paths only, so each input goes through
// one temporary file of this process.
#include "accounts/accounts_private.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrix::accounts;
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("tavrix-fuzz-" + std::to_string(::getpid()) + ".xls");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto parsed = chart_parse(path);
    if (parsed.ok()) (void)chart_index(parsed.rows);
    (void)_chart_file_eik(path);
    return 0;
}
