/*
 * Builds a delimited text file whose columns, separator, quoting, date form and encoding come from
 * a JSON layout. A layout is read from the settings or from a posted record, and either way it is
 * laid over the defaults, so unknown keys fall away. The export lays the layout it is given over
 * the same defaults, then makes each cell in two steps: the column's source is formatted and
 * mapped, and the result passes the quoting rule. Lines gather in memory as one text, which is
 * encoded once at the end and then written.
 */
#include "common/amount.h"
#include "common/cp1251.h"
#include "common/text.h"
#include "exports/exports_private.h"
#include "stores/stores.h"

#include <algorithm>

namespace tavrix::exports {
namespace {

// A stored value as the page meant it (truth values as the settings file spells them).
std::string as_text(const Json& value) {
    return common::json_value_text(value, common::TruthSpelling::settings);
}

std::string member_text(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return it == obj.end() ? std::string() : as_text(*it);
}

// A switch of the layout as the page may store it: a truth value, a number, or text.
bool member_flag(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return false;
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    // Only lists and objects reach this point; they count as on when they have members.
    return !it->empty();
}

bool empty_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// The result points into the source table, or is null for an unknown key, so callers have to test
// it before use.
const CustomSource* find_source(std::string_view key) {
    for (const auto& s : CUSTOM_SRC) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

bool numeric_source(std::string_view key) {
    return std::find(CUSTOM_NUM.begin(), CUSTOM_NUM.end(), key) != CUSTOM_NUM.end();
}

// An empty text passes too; the date check calls this only after the length test, on slices of
// fixed size.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // An empty search text would match at every position without moving forward, so the loop would
    // never end.
    if (what.empty()) return text;
    std::string out;
    std::size_t start = 0;
    // The search resumes after the match in the source text and never looks at what was inserted,
    // so doubling a quote mark cannot feed on itself.
    for (std::size_t pos; (pos = text.find(what, start)) != std::string::npos;
         start = pos + what.size()) {
        out.append(text, start, pos - start);
        out += with;
    }
    out.append(text, start);
    return out;
}

// The columns to write: the layout's columns with a source, else the universal nine.
std::vector<Json> columns_of(const Json& layout) {
    std::vector<Json> cols;
    if (const auto it = layout.find("cols"); it != layout.end() && it->is_array()) {
        for (const auto& col : *it) {
            if (col.is_object() && !member_text(col, "src").empty()) cols.push_back(col);
        }
    }
    if (cols.empty()) {
        for (const auto& [src, head] : CUSTOM_UNIVERSAL) {
            // With an empty map the formatted value passes through unchanged.
            cols.push_back(Json{{"src", src}, {"head", head}, {"value", ""}, {"map", ""}});
        }
    }
    return cols;
}

// Every text written goes through here. Quoting off: separators and line breaks become blanks,
// except in a number, where a blank would change the amount (1041,67 with "," as separator):
// such a cell is quoted instead.
struct CellRule {
    // Must not be empty: an empty separator is found in every text, so each numeric cell would be
    // quoted. The export puts ";" in its place first.
    std::string delim;
    bool quote = false;

    std::string operator()(const std::string& text, bool numeric = false) const {
        if (quote || (numeric && text.find(delim) != std::string::npos)) {
            // Quote marks inside are doubled, so a"b becomes "a""b". Line breaks stay as they are
            // within the quotes.
            return "\"" + replace_all(text, "\"", "\"\"") + "\"";
        }
        // A break of two characters, CR and LF, leaves two blanks.
        std::string out = replace_all(text, delim, " ");
        std::replace(out.begin(), out.end(), '\r', ' ');
        std::replace(out.begin(), out.end(), '\n', ' ');
        return out;
    }
};

}  // namespace

// The keys here are the full list of settings: the functions that read a layout walk these keys,
// so a setting missing here is ignored wherever it is given.
Json custom_default() {
    return Json{{"delim", ";"},   {"encoding", "cp1251"}, {"bom", false},
                {"header", true}, {"ext", "csv"},         {"date_fmt", "YYYY-MM-DD"},
                {"dec", "."},     {"quote", false},       {"cols", Json::array()}};
}

Json custom_export_from_config(const Json& config) {
    Json layout = custom_default();
    Json stored;
    if (config.is_object()) {
        if (const auto it = config.find("custom_export"); it != config.end()) stored = *it;
        if (stored.is_string()) {
            // The layout may be stored as JSON text; if that does not parse, the null left here
            // keeps all the defaults.
            stored = common::parse_json(stored.get<std::string>()).value_or(Json());
        }
    }
    if (stored.is_object()) {
        for (auto& [key, value] : layout.items()) {
            const auto it = stored.find(key);
            // A null or empty text keeps the default, while false and 0 are real choices and
            // replace it.
            if (it != stored.end() && !empty_value(*it)) value = *it;
        }
    }
    // Columns without a source are dropped, and a "cols" that is not a list ends up as an empty
    // one.
    Json cols = Json::array();
    if (layout["cols"].is_array()) {
        for (const auto& col : layout["cols"]) {
            if (col.is_object() && !member_text(col, "src").empty()) cols.push_back(col);
        }
    }
    layout["cols"] = std::move(cols);
    return layout;
}

Json custom_layout_from_payload(const Json& record) {
    Json layout = custom_default();
    for (auto& [key, value] : layout.items()) {
        const auto given = record.find(key);
        if (given == record.end()) continue;
        // Texts are kept to a sensible length; lists and objects have no place outside "cols".
        if (given->is_string()) {
            value = stores::setting_text(given->get_ref<const std::string&>());
        } else if (!given->is_structured()) {
            value = *given;
        }
    }
    // Built apart from the loop above and assigned last, so whatever that loop put under "cols" is
    // replaced.
    Json cols = Json::array();
    if (const auto it = record.find("cols"); it != record.end() && it->is_array()) {
        for (const auto& col : *it) {
            // Counts the columns kept so far; entries skipped for having no source do not use up
            // the limit.
            if (cols.size() >= MAX_CUSTOM_COLUMNS) break;
            if (!col.is_object() || member_text(col, "src").empty()) continue;
            // Copying just these four members, as texts cut to length, keeps anything else in the
            // record out of the layout.
            Json clean = Json::object();
            for (const char* member : {"src", "head", "value", "map"}) {
                clean[member] = stores::setting_text(member_text(col, member), MAX_COLUMN_TEXT);
            }
            cols.push_back(std::move(clean));
        }
    }
    layout["cols"] = std::move(cols);
    return layout;
}

// Reads pairs such as "A=1; B = x=y" into a: "1" and b: "x=y". The first "=" splits, so a value
// may hold more of them. Keys are trimmed and lowered to suit the lookup in the cell function, a
// repeated key takes its last value, and pieces without "=" or with an empty key are passed over.
std::map<std::string, std::string> _custom_parse_map(std::string_view text) {
    std::map<std::string, std::string> table;
    std::size_t start = 0;
    while (start <= text.size()) {
        // When no separator is left, the end is the text's size, so the next start lies past it
        // and the loop stops after the last piece.
        const std::size_t end = std::min(text.find_first_of(";\n", start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string key = common::to_lower(common::trim(piece.substr(0, eq)));
            if (!key.empty()) table[std::move(key)] = common::trim(piece.substr(eq + 1));
        }
        start = end + 1;
    }
    return table;
}

// Checks the shape alone, not whether the day exists. Whatever follows the tenth character is
// dropped: "2024-03-05T10:00" as DD.MM.YYYY gives "05.03.2024". A value of another shape comes
// back untouched, and an unknown format gives year-month-day.
std::string _custom_date(std::string_view value, std::string_view format) {
    if (value.size() < 10 || value[4] != '-' || value[7] != '-' ||
        !all_digits(value.substr(0, 4)) || !all_digits(value.substr(5, 2)) ||
        !all_digits(value.substr(8, 2))) {
        return std::string(value);
    }
    const std::string y(value.substr(0, 4)), m(value.substr(5, 2)), d(value.substr(8, 2));
    if (format == "DD.MM.YYYY") return d + "." + m + "." + y;
    if (format == "DD/MM/YYYY") return d + "/" + m + "/" + y;
    if (format == "DDMMYYYY") return d + m + y;
    if (format == "YYYYMMDD") return y + m + d;
    return y + "-" + m + "-" + d;
}

std::string _custom_cell(const Json& column, const AccRow& row, const Json& layout) {
    const std::string src = member_text(column, "src");
    // A constant column returns before the map is looked at, so its value is written as given.
    if (src == CUSTOM_CONST) return member_text(column, "value");
    const CustomSource* source = find_source(src);
    if (source == nullptr) return {};
    const AccValue& value = row[source->col];

    std::string text;
    if (src == "date") {
        std::string format = member_text(layout, "date_fmt");
        text = _custom_date(value.text, format.empty() ? "YYYY-MM-DD" : format);
    } else if (numeric_source(src)) {
        // A numeric source without a number leaves the cell empty rather than writing a zero.
        if (value.is_numeric()) {
            text = common::fixed(value.number, 2);
            if (member_text(layout, "dec") == ",") std::replace(text.begin(), text.end(), '.', ',');
        }
    } else {
        text = value.is_numeric() ? _csv_number(value.number) : value.text;
    }

    const auto map_it = column.find("map");
    if (map_it == column.end()) return text;
    // The map is matched against the formatted text, so with "," as decimal mark the amount
    // 1041.67 has to be listed as 1041,67, and a date in the chosen date form.
    const std::string key = common::to_lower(common::trim(text));
    // An object is searched as it stands, so its keys must already be trimmed and in lower case; a
    // text map gets that from the parser.
    if (map_it->is_object()) {
        if (const auto hit = map_it->find(key); hit != map_it->end()) return as_text(*hit);
        return text;
    }
    const std::string map_text = as_text(*map_it);
    if (map_text.empty()) return text;
    const auto table = _custom_parse_map(map_text);
    if (const auto hit = table.find(key); hit != table.end()) return hit->second;
    return text;
}

Written export_custom(const std::vector<run::FileResult>& results, const fs::path& path,
                      const ExportContext& ctx, const Json& given) {
    Json layout = custom_default();
    if (given.is_object()) {
        for (auto& [key, value] : layout.items()) {
            // Unlike the settings reader, this lets an empty text replace the default, which is
            // why the separator and the date format have fallbacks of their own.
            if (const auto it = given.find(key); it != given.end() && !it->is_null()) value = *it;
        }
    }
    const std::vector<Json> cols = columns_of(layout);

    CellRule rule;
    rule.delim = member_text(layout, "delim");
    if (rule.delim == "tab") rule.delim = "\t";
    if (rule.delim.empty()) rule.delim = ";";
    rule.quote = member_flag(layout, "quote");

    std::string text;
    auto add_line = [&](const std::string& line) {
        text += line;
        text += "\r\n";
    };
    if (member_flag(layout, "header")) {
        std::string line;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            std::string head = member_text(cols[i], "head");
            if (head.empty()) head = member_text(cols[i], "src");
            if (i != 0) line += rule.delim;
            line += rule(head);
        }
        add_line(line);
    }

    Written out{.path = path};
    for (const auto& r : results) {
        if (!_exportable(r)) continue;
        // Such a result is counted as skipped, whereas one that is not exportable at all goes
        // uncounted.
        if (r.fields.date.empty() || !r.fields.amount_total) {
            ++out.skipped;
            continue;
        }
        const AccRow row = _acc_row(r.fields, ctx.client, ctx.accounts);
        std::string line;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i != 0) line += rule.delim;
            // The numeric mark follows the column's source, even if the map has put a text in
            // place of the number.
            line += rule(_custom_cell(cols[i], row, layout),
                         numeric_source(member_text(cols[i], "src")));
        }
        add_line(line);
        ++out.written;
    }
    // Reached when the header is off and no result was written; the file then holds a single line
    // break instead of nothing.
    if (text.empty()) text = "\r\n";

    std::string encoding = common::to_lower(member_text(layout, "encoding"));
    std::string bytes;
    if (encoding.starts_with("utf")) {
        if (member_flag(layout, "bom")) bytes = "\xEF\xBB\xBF";
        // Bytes that are not UTF-8 (a damaged read) become the replacement character, so the
        // file stays valid UTF-8.
        bytes += common::to_utf8(common::to_u32(text));
    } else {
        // Any encoding name that does not begin with "utf", an empty one included, ends here, and
        // the byte order mark setting has no effect.
        bytes = common::cp1251_encode(text);
    }
    write_export_bytes(path, bytes);
    return out;
}

}  // namespace tavrix::exports
