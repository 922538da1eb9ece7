// Excel 97-2003 chart files: our own BIFF8 reader first, FreeXL for the older formats and for
// files ours finds damaged. FreeXL runs in a child process, so a file that makes it read past its
// buffers can never take the application down with it.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/text.h"

#include <freexl.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cstdint>
#include <cstring>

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
            r < CHART_HEADING_ROWS ? columns : std::min<unsigned short>(columns, 2);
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
        if (r < CHART_HEADING_ROWS) {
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
        if (auto bytes = _read_capped(path, reason)) {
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

}  // namespace tavrix::accounts
