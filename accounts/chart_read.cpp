// Readers of chart files: Excel 97-2003 workbooks through FreeXL, Office Open XML workbooks
// through libzip and pugixml, and CSV text. Each reader yields the first sheet as a grid of cell
// texts plus the first 20 rows as lines for the heading's company number. Every reader treats
// its input as hostile: sizes are capped before anything is unpacked, and every failure becomes
// a reason text instead of an exception or a crash.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/cp1251.h"
#include "common/decimal.h"
#include "common/json.h"
#include "common/text.h"

#include <freexl.h>
#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIX_ASAN 1
#endif
#endif
#if defined(TAVRIX_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#endif

namespace tavrix::accounts {
namespace {

constexpr size_t HEADING_ROWS = 20;
// Rows beyond this many empty rows in a row are not materialised: the heading search looks at
// no more than 40 rows, and the data rows skip empty rows anyway, so a jump from row 3 to row
// 1000000 only has to stay past row 40.
constexpr size_t MAX_ROW_GAP = 40;
constexpr size_t MAX_COLUMNS = 16384;

std::string lower_ext(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return ext;
}

std::string join_nonempty(const std::vector<std::string>& cells) {
    std::string line;
    for (const auto& c : cells) {
        if (c.empty()) continue;
        if (!line.empty()) line += ' ';
        line += c;
    }
    return line;
}

// Reads a whole file no larger than CHART_MAX_FILE_BYTES; the reason on failure.
std::optional<std::string> read_capped(const fs::path& path, std::string& reason) {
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

// ----- .xls ---------------------------------------------------------------------------------

std::string freexl_reason(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "файлът не може да се прочете";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "няма достатъчно памет";
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return "не е книга на Excel 97–2003";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "във файла няма работна книга";
        case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
            return "в книгата няма работен лист";
        case FREEXL_UNSUPPORTED_CHARSET:
        case FREEXL_INVALID_CHARACTER:
            return "непозната кодова таблица";
        case FREEXL_CRAFTED_FILE:
            return "файлът е повреден или подправен";
        default:
            return "повреден .xls файл (код " + std::to_string(code) + ")";
    }
}

// What a file that is not an Excel 97-2003 workbook looks like, judged from its first bytes.
std::string not_xls_reason(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.rfind("PK\x03\x04", 0) == 0) return "това е книга .xlsx с разширение .xls";
    const std::string lowered = common::to_lower(head);
    if (lowered.find("<html") != std::string::npos || lowered.find("<table") != std::string::npos ||
        lowered.find("<!doctype") != std::string::npos ||
        lowered.find("<?xml") != std::string::npos)
        return "това е уеб страница (HTML), а не книга на Excel";
    return {};
}

// The text of an .xls cell. The workbook holds every number as a floating value; a whole number
// reads as plain digits (602, as an .xlsx gives it), any other number in its shortest form.
std::string xls_cell_text(const FreeXL_CellValue& cell) {
    switch (cell.type) {
        case FREEXL_CELL_INT:
            return std::to_string(cell.value.int_value);
        case FREEXL_CELL_DOUBLE:
            return _number_cell_text(cell.value.double_value);
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
            return cell.value.text_value ? common::trim(cell.value.text_value) : std::string();
        default:
            return {};
    }
}

// Reads the workbook in this process.
// Empty text when the file starts like an Excel 97-2003 workbook, else the reason it is none.
std::string xls_signature_problem(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char sig[8] = {};
    in.read(sig, sizeof sig);
    if (in.gcount() == 8 && std::string_view(sig, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")
        return {};
    const std::string reason = not_xls_reason(path);
    return reason.empty() ? "не е книга на Excel 97–2003" : reason;
}

SheetRead read_xls_here(const fs::path& path) {
    SheetRead out;
    const void* handle = nullptr;
    int rc = freexl_open(path.c_str(), &handle);
    // The handle is closed on every path, also after a failed open.
    struct Closer {
        const void*& h;
        ~Closer() {
            if (h) freexl_close(h);
        }
    } closer{handle};
    if (rc != FREEXL_OK) {
        out.error = freexl_reason(rc);
        return out;
    }
    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
        out.error = "в книгата няма работен лист";
        return out;
    }
    rc = freexl_select_active_worksheet(handle, 0);
    if (rc != FREEXL_OK) {
        out.error = freexl_reason(rc);
        return out;
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    rc = freexl_worksheet_dimensions(handle, &rows, &columns);
    if (rc != FREEXL_OK) {
        out.error = freexl_reason(rc);
        return out;
    }
    out.grid.reserve(std::min<unsigned int>(rows, 65536));
    for (unsigned int r = 0; r < rows; ++r) {
        // Only the first two columns are data; the heading rows are read in full.
        const unsigned short take =
            r < HEADING_ROWS ? columns : std::min<unsigned short>(columns, 2);
        std::vector<std::string> cells;
        cells.reserve(take);
        for (unsigned short c = 0; c < take; ++c) {
            FreeXL_CellValue cell{};
            if (freexl_get_cell_value(handle, r, c, &cell) != FREEXL_OK) {
                cells.emplace_back();
                continue;
            }
            cells.push_back(xls_cell_text(cell));
        }
        if (r < HEADING_ROWS) {
            std::string line;
            for (size_t i = 0; i < cells.size(); ++i)
                line += (i ? " " : "") + cells[i];
            out.heading_lines.push_back(std::move(line));
            cells.resize(std::min<size_t>(cells.size(), 2));
        }
        out.grid.push_back(std::move(cells));
    }
    return out;
}

// The .xls reading runs in a child process: FreeXL reads past its buffers on some damaged files
// (found by fuzzing), and a broken file must never take the application down with it. The child
// sends the sheet back through a pipe; a child that dies or hangs makes the file unreadable.
void put_u32(std::string& out, size_t n) {
    const auto v = static_cast<std::uint32_t>(n);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void put_text(std::string& out, const std::string& text) {
    put_u32(out, text.size());
    out += text;
}

std::string encode_sheet(const SheetRead& sheet) {
    std::string out;
    put_text(out, sheet.error);
    put_u32(out, sheet.heading_lines.size());
    for (const auto& line : sheet.heading_lines)
        put_text(out, line);
    put_u32(out, sheet.grid.size());
    for (const auto& row : sheet.grid) {
        put_u32(out, row.size());
        for (const auto& cell : row)
            put_text(out, cell);
    }
    return out;
}

struct Decoder {
    std::string_view in;
    bool ok = true;
    std::uint32_t u32() {
        std::uint32_t v = 0;
        if (in.size() < sizeof v) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, in.data(), sizeof v);
        in.remove_prefix(sizeof v);
        return v;
    }
    std::string text() {
        const auto n = u32();
        if (!ok || in.size() < n) {
            ok = false;
            return {};
        }
        std::string t(in.substr(0, n));
        in.remove_prefix(n);
        return t;
    }
};

std::optional<SheetRead> decode_sheet(std::string_view bytes) {
    Decoder d{bytes};
    SheetRead sheet;
    sheet.error = d.text();
    for (auto n = d.u32(); d.ok && n > 0; --n)
        sheet.heading_lines.push_back(d.text());
    for (auto rows = d.u32(); d.ok && rows > 0; --rows) {
        std::vector<std::string> row;
        for (auto cells = d.u32(); d.ok && cells > 0; --cells)
            row.push_back(d.text());
        sheet.grid.push_back(std::move(row));
    }
    if (!d.ok || !d.in.empty()) return std::nullopt;
    return sheet;
}

constexpr const char* XLS_BROKEN = "файлът е повреден и не се чете";

}  // namespace

SheetRead _read_xls(const fs::path& path) {
    // Checked here, before any child process, so the child runs nothing but the workbook parser.
    if (std::string problem = xls_signature_problem(path); !problem.empty()) {
        SheetRead out;
        out.error = std::move(problem);
        return out;
    }
    // Our own reader knows formula results; FreeXL, below, stays for the older formats and for
    // files our reader finds damaged (it may still make sense of them).
    {
        std::string reason;
        if (auto bytes = read_capped(path, reason)) {
            bool supported = false;
            SheetRead own = _read_biff8_bytes(*bytes, supported);
            if (supported && own.error.empty()) return own;
        }
    }
#if defined(__unix__) || defined(__APPLE__)
    // Character set converters are loaded here once, so the child never has to load them while
    // another thread of the parent might have held the loader's lock at the fork.
    static std::once_flag warm;
    std::call_once(warm, [] {
        for (const char* from : {"CP1251", "UTF-16LE", "CP1252"}) {
            const iconv_t cd = iconv_open("UTF-8", from);
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
    });
    int fds[2];
    if (::pipe(fds) != 0) return read_xls_here(path);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return read_xls_here(path);
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The child dies by its own faults and time limit only: handlers inherited from the
        // parent (a crash reporter, a time-out watchdog) must not act for it.
        for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGALRM})
            ::signal(sig, SIG_DFL);
#if defined(TAVRIX_ASAN)
        __sanitizer_set_death_callback(nullptr);
#endif
        ::alarm(30);
        const std::string bytes = encode_sheet(read_xls_here(path));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) ::_exit(2);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (auto sheet = decode_sheet(bytes)) return std::move(*sheet);
    }
    SheetRead broken;
    broken.error = XLS_BROKEN;
    return broken;
#else
    return read_xls_here(path);
#endif
}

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

}  // namespace

SheetRead _read_xlsx_bytes(std::string_view bytes) {
    SheetRead out;
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    if (!src) {
        zip_error_fini(&zerr);
        out.error = "не е книга на Excel (.xlsx)";
        return out;
    }
    ZipPtr zip(zip_open_from_source(src, ZIP_RDONLY, &zerr));
    if (!zip) {
        zip_source_free(src);
        zip_error_fini(&zerr);
        out.error = "не е книга на Excel (.xlsx)";
        return out;
    }
    zip_error_fini(&zerr);

    // The workbook part: named by the package relationships, usually xl/workbook.xml.
    std::string workbook_name = "xl/workbook.xml";
    for (const auto& [id, rel] : read_rels(zip.get(), "")) {
        if (ends_with(rel.type, "/officeDocument")) {
            workbook_name = rel.target;
            break;
        }
    }
    std::string text;
    std::string reason;
    Part got = read_part(zip.get(), workbook_name, text, reason);
    if (got != Part::ok) {
        out.error = got == Part::bad ? reason : "не е книга на Excel (.xlsx)";
        return out;
    }
    pugi::xml_document workbook;
    if (!parse_xml(workbook, text)) {
        out.error = "повредена работна книга";
        return out;
    }
    const auto rels = read_rels(zip.get(), workbook_name);

    // The first sheet that is a worksheet (chart sheets hold no cells).
    std::string sheet_name;
    for (auto sheet : child_local(child_local(workbook, "workbook"), "sheets").children()) {
        if (local_name(sheet.name()) != "sheet") continue;
        const auto it = rels.find(sheet_rel_id(sheet));
        if (it == rels.end() || !ends_with(it->second.type, "/worksheet")) continue;
        sheet_name = it->second.target;
        break;
    }
    if (sheet_name.empty()) {
        out.error = "в книгата няма работен лист";
        return out;
    }

    std::vector<std::string> shared;
    std::string shared_name = "xl/sharedStrings.xml";
    for (const auto& [id, rel] : rels)
        if (ends_with(rel.type, "/sharedStrings")) shared_name = rel.target;
    got = read_part(zip.get(), shared_name, text, reason);
    if (got == Part::bad) {
        out.error = reason;
        return out;
    }
    if (got == Part::ok) {
        pugi::xml_document sst;
        if (!parse_xml(sst, text)) {
            out.error = "повредена таблица на текстовете";
            return out;
        }
        for (auto si : child_local(sst, "sst").children())
            if (local_name(si.name()) == "si") shared.push_back(string_item_text(si));
    }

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

    // Rows keep column A and B in place; further non-empty cells follow in sheet order, which is
    // all the heading search needs of them.
    long last_row = 0;
    for (auto row : child_local(child_local(sheet, "worksheet"), "sheetData").children()) {
        if (local_name(row.name()) != "row") continue;
        long r = row.attribute("r").as_int(0);
        if (r <= last_row) r = last_row + 1;
        const long gap = std::min<long>(r - last_row - 1, static_cast<long>(MAX_ROW_GAP));
        for (long g = 0; g < gap; ++g)
            out.grid.emplace_back();
        last_row = r;
        std::vector<std::string> cells(2);
        long next_col = 0;
        for (auto c : row.children()) {
            if (local_name(c.name()) != "c") continue;
            long col = column_of(c.attribute("r").value());
            if (col < 0) col = next_col;
            next_col = col + 1;
            if (col >= static_cast<long>(MAX_COLUMNS)) continue;
            const std::string_view type = c.attribute("t").value();
            const auto v = child_local(c, "v");
            std::string value;
            if (type == "inlineStr") {
                value = string_item_text(child_local(c, "is"));
            } else if (!v) {
                value.clear();  // a formula without a saved value, or an empty styled cell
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
            value = common::trim(value);
            if (col < 2) {
                cells[static_cast<size_t>(col)] = value;
            } else if (!value.empty()) {
                cells.push_back(value);
            }
        }
        out.grid.push_back(std::move(cells));
    }
    for (size_t i = 0; i < out.grid.size() && i < HEADING_ROWS; ++i)
        out.heading_lines.push_back(join_nonempty(out.grid[i]));
    return out;
}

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
        if (i < HEADING_ROWS) out.heading_lines.emplace_back(lines[i]);
        auto fields = split_fields(lines[i], sep);
        for (auto& f : fields)
            f = common::trim(f);
        out.grid.push_back(std::move(fields));
    }
    return out;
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
    auto bytes = read_capped(path, reason);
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
