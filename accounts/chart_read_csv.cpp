// CSV and text chart files: UTF-8 or Windows-1251 text, the separator guessed from the heading
// lines, quoted fields with doubled quotes.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/cp1251.h"
#include "common/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrix::accounts {

// ----- .csv / .txt -----------------------------------------------------------------------------

namespace {

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// One line split at `sep`; a field that opens with a double quote may hold the separator, and two
// double quotes inside it stand for one.
std::vector<std::string> split_fields(std::string_view line, char sep) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool at_start = true;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == sep) {
            fields.push_back(std::move(field));
            field.clear();
            at_start = true;
            continue;
        } else if (c == '"' && at_start) {
            quoted = true;
        } else {
            field += c;
        }
        at_start = false;
    }
    fields.push_back(std::move(field));
    return fields;
}

// Lines looked at to recognise Excel's "Text (Tab delimited)" export.
constexpr size_t TAB_PROBE_LINES = 5;

// TAB when the first non-empty lines all split into at least two fields on it (a file saved as
// tab-delimited text); otherwise ";" when the text has at least as many ";" as ",", else ",".
char csv_separator(std::string_view text, const std::vector<std::string_view>& lines) {
    size_t probed = 0;
    bool tabs = true;
    for (const auto line : lines) {
        if (common::trim(line).empty()) continue;
        if (split_fields(line, '\t').size() < 2) {
            tabs = false;
            break;
        }
        if (++probed == TAB_PROBE_LINES) break;
    }
    if (tabs && probed > 0) return '\t';
    const auto semicolons = std::count(text.begin(), text.end(), ';');
    const auto commas = std::count(text.begin(), text.end(), ',');
    return semicolons >= commas ? ';' : ',';
}

}  // namespace

std::string _csv_text(std::string_view bytes) {
    std::string_view body = bytes;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    if (valid_utf8(body)) return std::string(body);
    if (auto decoded = common::cp1251_decode(bytes)) return *decoded;
    return {};
}

SheetRead _read_csv_bytes(std::string_view bytes) {
    SheetRead out;
    const std::string text = _csv_text(bytes);
    const auto lines = split_lines(text);
    const char sep = csv_separator(text, lines);
    out.grid.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i < CHART_HEADING_ROWS) out.heading_lines.emplace_back(lines[i]);
        auto fields = split_fields(lines[i], sep);
        for (auto& f : fields)
            f = common::trim(f);
        out.grid.push_back(std::move(fields));
    }
    return out;
}

}  // namespace tavrix::accounts
