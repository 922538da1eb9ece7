// Chart files by their kind: Excel 97-2003 workbooks (chart_read_xls.cpp, chart_read_freexl.cpp),
// Office Open XML workbooks (chart_read_xlsx.cpp) and CSV text (chart_read_csv.cpp). Each reader
// yields the first sheet as a grid of cell texts plus the first 20 rows as lines for the
// heading's company number. Every reader treats its input as hostile: sizes are capped before
// anything is unpacked, and every failure becomes a reason text instead of an exception or a
// crash. This file picks the reader by the file's ending and reads the chart from the sheet.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tavrix::accounts {
namespace {

std::string lower_ext(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return ext;
}

}  // namespace

// Reads a whole file no larger than CHART_MAX_FILE_BYTES; the reason on failure.
std::optional<std::string> _read_capped(const fs::path& path, std::string& reason) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        reason = "файлът не може да се прочете";
        return std::nullopt;
    }
    if (size > CHART_MAX_FILE_BYTES) {
        reason =
            "файлът е по-голям от " + std::to_string(CHART_MAX_FILE_BYTES / (1024 * 1024)) + " MB";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "файлът не може да се прочете";
        return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// ----- dispatch ----------------------------------------------------------------------------------

namespace {

enum class Kind { xls, xlsx, csv, other };

Kind kind_of(const fs::path& path) {
    const std::string ext = lower_ext(path);
    if (ext == ".xls") return Kind::xls;
    if (ext == ".xlsx" || ext == ".xlsm") return Kind::xlsx;
    if (ext == ".csv" || ext == ".txt") return Kind::csv;
    return Kind::other;
}

SheetRead read_sheet(const fs::path& path, Kind kind) {
    SheetRead out;
    std::string reason;
    if (kind == Kind::xls) {
        // FreeXL opens paths only; the size cap still applies before it reads anything.
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) {
            out.error = "файлът не може да се прочете";
        } else if (size > CHART_MAX_FILE_BYTES) {
            out.error = "файлът е по-голям от " +
                        std::to_string(CHART_MAX_FILE_BYTES / (1024 * 1024)) + " MB";
        } else {
            out = _read_xls(path);
        }
        return out;
    }
    auto bytes = _read_capped(path, reason);
    if (!bytes) {
        out.error = reason;
        return out;
    }
    return kind == Kind::xlsx ? _read_xlsx_bytes(*bytes) : _read_csv_bytes(*bytes);
}

}  // namespace

ChartParse chart_parse(const fs::path& path) {
    ChartParse out;
    const Kind kind = kind_of(path);
    if (kind == Kind::other) {
        out.error = MSG_CHART_EXTENSION;
        return out;
    }
    SheetRead sheet;
    try {
        sheet = read_sheet(path, kind);
    } catch (const std::exception& e) {
        sheet.error = e.what();
    }
    if (!sheet.error.empty()) {
        std::string msg(MSG_CHART_OPEN);
        msg.replace(msg.find("%s"), 2, sheet.error);
        out.error = std::move(msg);
        return out;
    }
    out.rows = _chart_rows_from_grid(sheet.grid);
    if (out.rows.empty()) out.error = MSG_CHART_EMPTY;
    return out;
}

std::string _chart_file_eik(const fs::path& path) {
    const Kind kind = kind_of(path);
    if (kind == Kind::other) return {};
    try {
        const SheetRead sheet = read_sheet(path, kind);
        if (!sheet.error.empty()) return {};
        return _eik_from_heading(sheet.heading_lines);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace tavrix::accounts
