// Office Open XML chart files (.xlsx, .xlsm) through libzip and pugixml: the first worksheet's
// cells with shared strings and numbers. Every member is unpacked under a size cap whatever the
// archive claims, and a damaged archive or sheet becomes a reason text.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/decimal.h"
#include "common/text.h"

#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::accounts {
namespace {

// Rows beyond this many empty rows in a row are not materialised: the heading search looks at
// no more than 40 rows, and the data rows skip empty rows anyway, so a jump from row 3 to row
// 1000000 only has to stay past row 40.
constexpr size_t MAX_ROW_GAP = 40;
constexpr size_t MAX_COLUMNS = 16384;

std::string join_nonempty(const std::vector<std::string>& cells) {
    std::string line;
    for (const auto& c : cells) {
        if (c.empty()) continue;
        if (!line.empty()) line += ' ';
        line += c;
    }
    return line;
}

}  // namespace

// ----- .xlsx / .xlsm ---------------------------------------------------------------------------

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

enum class Part { ok, missing, bad };

// Reads one archive member, refusing to unpack more than CHART_MAX_PART_BYTES whatever the
// archive claims about its size.
Part read_part(zip_t* zip, const std::string& name, std::string& out, std::string& reason) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip, name.c_str(), 0, &st) != 0) return Part::missing;
    if ((st.valid & ZIP_STAT_SIZE) && st.size > CHART_MAX_PART_BYTES) {
        reason = "частта " + name + " е твърде голяма след разархивиране";
        return Part::bad;
    }
    zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
    if (!file) {
        reason = "частта " + name + " не се разархивира";
        return Part::bad;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(file, buf, sizeof buf);
        if (n < 0) {
            zip_fclose(file);
            reason = "частта " + name + " не се разархивира";
            return Part::bad;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > CHART_MAX_PART_BYTES) {
            zip_fclose(file);
            reason = "частта " + name + " е твърде голяма след разархивиране";
            return Part::bad;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    zip_fclose(file);
    return Part::ok;
}

std::string_view local_name(const char* name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child_local(pugi::xml_node node, std::string_view name) {
    for (auto c : node.children())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
    return {};
}

// The relationship id of a <sheet>: the attribute "r:id" whatever its prefix is called.
std::string sheet_rel_id(pugi::xml_node sheet) {
    for (auto a : sheet.attributes()) {
        const std::string_view n(a.name());
        if (n.size() > 3 && n.substr(n.size() - 3) == ":id") return a.value();
    }
    return {};
}

bool parse_xml(pugi::xml_document& doc, const std::string& text) {
    const auto result = doc.load_buffer(text.data(), text.size(),
                                        pugi::parse_default | pugi::parse_ws_pcdata_single);
    return static_cast<bool>(result);
}

// "worksheets/sheet1.xml" relative to "xl/workbook.xml", or an absolute "/xl/...", as a member
// name; "." and ".." segments resolved.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    std::string joined = !target.empty() && target.front() == '/'
                             ? std::string(target.substr(1))
                             : std::string(base_dir) + std::string(target);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        const size_t slash = std::min(joined.find('/', start), joined.size());
        const std::string seg = joined.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string dir_of(std::string_view member) {
    const auto slash = member.rfind('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(member.substr(0, slash + 1));
}

std::string rels_of(std::string_view member) {
    const auto slash = member.rfind('/');
    const std::string dir =
        slash == std::string_view::npos ? "" : std::string(member.substr(0, slash + 1));
    const std::string file =
        std::string(slash == std::string_view::npos ? member : member.substr(slash + 1));
    return dir + "_rels/" + file + ".rels";
}

struct Rel {
    std::string type;
    std::string target;
};

std::map<std::string, Rel> read_rels(zip_t* zip, const std::string& member) {
    std::map<std::string, Rel> rels;
    std::string text, reason;
    if (read_part(zip, rels_of(member), text, reason) != Part::ok) return rels;
    pugi::xml_document doc;
    if (!parse_xml(doc, text)) return rels;
    for (auto r : child_local(doc, "Relationships").children()) {
        if (local_name(r.name()) != "Relationship") continue;
        if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
        rels[r.attribute("Id").value()] =
            Rel{r.attribute("Type").value(),
                resolve_target(dir_of(member), r.attribute("Target").value())};
    }
    return rels;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Text of a <si> or <is>: the plain <t>, or the <t> of every rich-text run; phonetic runs are
// not part of the value.
std::string string_item_text(pugi::xml_node item) {
    std::string text;
    auto append_t = [&](pugi::xml_node t) {
        for (auto c : t.children())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    };
    for (auto c : item.children()) {
        const auto n = local_name(c.name());
        if (n == "t") {
            append_t(c);
        } else if (n == "r") {
            if (auto t = child_local(c, "t")) append_t(t);
        }
    }
    return text;
}

std::string node_text(pugi::xml_node node) {
    std::string text;
    for (auto c : node.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return text;
}

// The text form of a number cell: whole numbers written without a point or exponent are plain
// digits (602), any other number its shortest floating form (1.5, 602.0).
std::string number_text(const std::string& raw) {
    const std::string v = common::trim(raw);
    if (v.empty()) return v;
    size_t i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
    const bool negative = v[0] == '-';
    if (i < v.size() && std::all_of(v.begin() + static_cast<long>(i), v.end(),
                                    [](char c) { return c >= '0' && c <= '9'; })) {
        while (i + 1 < v.size() && v[i] == '0')
            ++i;
        std::string digits = v.substr(i);
        return (negative && digits != "0" ? "-" : "") + digits;
    }
    if (v.find_first_of(".eE") != std::string::npos) {
        if (const auto d = common::read_decimal(v)) return common::format_double(*d);
    }
    return v;
}

// Column index (0-based) of a cell reference such as "AB12"; -1 without letters.
long column_of(std::string_view ref) {
    long col = 0;
    size_t i = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
        if (col > static_cast<long>(MAX_COLUMNS)) return static_cast<long>(MAX_COLUMNS);
    }
    return i == 0 ? -1 : col - 1;
}

constexpr const char* NOT_XLSX = "не е книга на Excel (.xlsx)";

// The package in memory; null when the bytes are no ZIP archive.
ZipPtr open_package(std::string_view bytes) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    if (!src) {
        zip_error_fini(&zerr);
        return nullptr;
    }
    ZipPtr zip(zip_open_from_source(src, ZIP_RDONLY, &zerr));
    if (!zip) zip_source_free(src);
    zip_error_fini(&zerr);
    return zip;
}

// The workbook part: named by the package relationships, usually xl/workbook.xml.
std::string workbook_part(zip_t* zip) {
    for (const auto& [id, rel] : read_rels(zip, "")) {
        if (ends_with(rel.type, "/officeDocument")) return rel.target;
    }
    return "xl/workbook.xml";
}

// The part of the first sheet that is a worksheet (chart sheets hold no cells); empty for none.
std::string first_worksheet(const pugi::xml_document& workbook,
                            const std::map<std::string, Rel>& rels) {
    for (auto sheet : child_local(child_local(workbook, "workbook"), "sheets").children()) {
        if (local_name(sheet.name()) != "sheet") continue;
        const auto it = rels.find(sheet_rel_id(sheet));
        if (it == rels.end() || !ends_with(it->second.type, "/worksheet")) continue;
        return it->second.target;
    }
    return {};
}

// The shared strings, from the part the workbook's relationships name (the last of them), or
// xl/sharedStrings.xml. A workbook without the part has none. False, with `error`, when the
// part cannot be read or parsed.
bool read_shared_strings(zip_t* zip, const std::map<std::string, Rel>& rels,
                         std::vector<std::string>& shared, std::string& error) {
    std::string name = "xl/sharedStrings.xml";
    for (const auto& [id, rel] : rels)
        if (ends_with(rel.type, "/sharedStrings")) name = rel.target;
    std::string text, reason;
    const Part got = read_part(zip, name, text, reason);
    if (got == Part::bad) {
        error = reason;
        return false;
    }
    if (got == Part::missing) return true;
    pugi::xml_document sst;
    if (!parse_xml(sst, text)) {
        error = "повредена таблица на текстовете";
        return false;
    }
    for (auto si : child_local(sst, "sst").children())
        if (local_name(si.name()) == "si") shared.push_back(string_item_text(si));
    return true;
}

// A cell's text by its type: inline text, a shared string, a truth value, text as saved, or a
// number; a formula without a saved value, or an empty styled cell, is empty text.
std::string cell_text(pugi::xml_node c, const std::vector<std::string>& shared) {
    const std::string_view type = c.attribute("t").value();
    const auto v = child_local(c, "v");
    std::string value;
    if (type == "inlineStr") {
        value = string_item_text(child_local(c, "is"));
    } else if (!v) {
        value.clear();
    } else if (type == "s") {
        const long idx = std::strtol(node_text(v).c_str(), nullptr, 10);
        if (idx >= 0 && static_cast<size_t>(idx) < shared.size()) value = shared[idx];
    } else if (type == "b") {
        value = common::trim(node_text(v)) == "1" ? "TRUE" : "FALSE";
    } else if (type == "str" || type == "e" || type == "d") {
        value = node_text(v);
    } else {
        value = number_text(node_text(v));
    }
    return common::trim(value);
}

// The sheet's rows as the grid. Rows keep column A and B in place; further non-empty cells follow
// in sheet order, which is all the heading search needs of them. Missing rows are empty rows, at
// most MAX_ROW_GAP of them in a row.
void read_rows(const pugi::xml_document& sheet, const std::vector<std::string>& shared,
               Grid& grid) {
    long last_row = 0;
    for (auto row : child_local(child_local(sheet, "worksheet"), "sheetData").children()) {
        if (local_name(row.name()) != "row") continue;
        long r = row.attribute("r").as_int(0);
        if (r <= last_row) r = last_row + 1;
        const long gap = std::min<long>(r - last_row - 1, static_cast<long>(MAX_ROW_GAP));
        for (long g = 0; g < gap; ++g)
            grid.emplace_back();
        last_row = r;
        std::vector<std::string> cells(2);
        long next_col = 0;
        for (auto c : row.children()) {
            if (local_name(c.name()) != "c") continue;
            long col = column_of(c.attribute("r").value());
            if (col < 0) col = next_col;
            next_col = col + 1;
            if (col >= static_cast<long>(MAX_COLUMNS)) continue;
            std::string value = cell_text(c, shared);
            if (col < 2) {
                cells[static_cast<size_t>(col)] = std::move(value);
            } else if (!value.empty()) {
                cells.push_back(std::move(value));
            }
        }
        grid.push_back(std::move(cells));
    }
}

}  // namespace

SheetRead _read_xlsx_bytes(std::string_view bytes) {
    SheetRead out;
    const ZipPtr zip = open_package(bytes);
    if (!zip) {
        out.error = NOT_XLSX;
        return out;
    }
    const std::string workbook_name = workbook_part(zip.get());
    std::string text;
    std::string reason;
    Part got = read_part(zip.get(), workbook_name, text, reason);
    if (got != Part::ok) {
        out.error = got == Part::bad ? reason : NOT_XLSX;
        return out;
    }
    pugi::xml_document workbook;
    if (!parse_xml(workbook, text)) {
        out.error = "повредена работна книга";
        return out;
    }
    const auto rels = read_rels(zip.get(), workbook_name);
    const std::string sheet_name = first_worksheet(workbook, rels);
    if (sheet_name.empty()) {
        out.error = "в книгата няма работен лист";
        return out;
    }
    std::vector<std::string> shared;
    if (!read_shared_strings(zip.get(), rels, shared, out.error)) return out;

    got = read_part(zip.get(), sheet_name, text, reason);
    if (got != Part::ok) {
        out.error = got == Part::bad ? reason : "в книгата няма работен лист";
        return out;
    }
    pugi::xml_document sheet;
    if (!parse_xml(sheet, text)) {
        out.error = "повреден работен лист";
        return out;
    }
    text.clear();
    text.shrink_to_fit();

    read_rows(sheet, shared, out.grid);
    for (size_t i = 0; i < out.grid.size() && i < CHART_HEADING_ROWS; ++i)
        out.heading_lines.push_back(join_nonempty(out.grid[i]));
    return out;
}

}  // namespace tavrix::accounts
