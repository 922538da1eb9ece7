// Our own reader of Excel 97-2003 (BIFF8) workbooks: the compound file's "Workbook" stream, the
// shared strings, and the cells of the first worksheet, including the results that formula cells
// had when the file was last saved (FreeXL gives those cells empty, and accounts or names made by
// formulas would vanish). Every length and offset is checked against the record it lies in: a
// damaged file ends the reading with a reason, never with a read out of bounds.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/compound_file_read.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::accounts {
namespace {

constexpr std::uint16_t MAX_COLUMNS = 256;  // BIFF8 sheets have columns A to IV

enum Record : std::uint16_t {
    FORMULA = 0x0006,
    EOF_ = 0x000A,
    CONTINUE = 0x003C,
    BOUNDSHEET = 0x0085,
    MULRK = 0x00BD,
    SST = 0x00FC,
    LABELSST = 0x00FD,
    NUMBER = 0x0203,
    LABEL = 0x0204,
    BOOLERR = 0x0205,
    STRING = 0x0207,
    RK = 0x027E,
    BOF = 0x0809,
};

// Reads a record's payload together with the payloads of the CONTINUE records after it, as one
// flow of bytes that knows where each record ended: character data that runs over a record's end
// starts again with a fresh option byte (compressed or UTF-16).
class Flow {
  public:
    explicit Flow(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}

    bool byte(std::uint8_t& v) {
        if (!fill()) return false;
        v = static_cast<std::uint8_t>(parts_[part_][at_++]);
        return true;
    }
    bool u16v(std::uint16_t& v) {
        std::uint8_t a, b;
        if (!byte(a) || !byte(b)) return false;
        v = static_cast<std::uint16_t>(a | (b << 8));
        return true;
    }
    bool u32v(std::uint32_t& v) {
        std::uint16_t a, b;
        if (!u16v(a) || !u16v(b)) return false;
        v = static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 16);
        return true;
    }
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (!fill()) return false;
            const size_t take =
                static_cast<size_t>(std::min<std::uint64_t>(n, parts_[part_].size() - at_));
            at_ += take;
            n -= take;
        }
        return true;
    }
    bool at_end() { return !fill(); }

    // `count` characters, compressed (one byte each, Latin-1) or UTF-16LE as `wide` says; a record
    // boundary inside them brings a new option byte.
    bool chars(std::uint32_t count, bool wide, std::string& out) {
        std::uint16_t high_surrogate = 0;
        while (count > 0) {
            if (at_ >= parts_[part_].size()) {
                if (part_ + 1 >= parts_.size()) return false;
                ++part_;
                at_ = 0;
                std::uint8_t flags;
                if (!byte(flags)) return false;
                wide = (flags & 0x01) != 0;
                continue;
            }
            char32_t c;
            if (wide) {
                if (parts_[part_].size() - at_ < 2) return false;
                c = common::le16(parts_[part_], at_);
                at_ += 2;
            } else {
                c = static_cast<unsigned char>(parts_[part_][at_++]);
            }
            --count;
            if (c >= 0xD800 && c <= 0xDBFF) {
                high_surrogate = static_cast<std::uint16_t>(c);
                continue;
            }
            if (c >= 0xDC00 && c <= 0xDFFF && high_surrogate) {
                c = 0x10000 + ((static_cast<char32_t>(high_surrogate) - 0xD800) << 10) +
                    (c - 0xDC00);
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            if (high_surrogate && c < 0x10000) common::append_utf8(out, 0xFFFD);
            high_surrogate = 0;
            common::append_utf8(out, c);
        }
        if (high_surrogate) common::append_utf8(out, 0xFFFD);
        return true;
    }

    // A string with a 16-bit character count and an option byte, with the rich-text runs and the
    // phonetic block that may follow it skipped.
    bool unicode_string(std::string& out) {
        std::uint16_t count;
        std::uint8_t flags;
        if (!u16v(count) || !byte(flags)) return false;
        std::uint16_t runs = 0;
        std::uint32_t ext = 0;
        if ((flags & 0x08) && !u16v(runs)) return false;
        if ((flags & 0x04) && !u32v(ext)) return false;
        if (!chars(count, (flags & 0x01) != 0, out)) return false;
        return skip(4ull * runs) && skip(ext);
    }

  private:
    // Moves past exhausted parts; false at the end of the flow.
    bool fill() {
        while (part_ < parts_.size() && at_ >= parts_[part_].size()) {
            ++part_;
            at_ = 0;
        }
        return part_ < parts_.size();
    }

    std::vector<std::string_view> parts_;
    size_t part_ = 0;
    size_t at_ = 0;
};

struct RecordView {
    std::uint16_t type = 0;
    std::string_view data;
    size_t next = 0;  // offset of the following record
};

// The record at `pos`; false when it runs past the stream.
bool record_at(std::string_view stream, size_t pos, RecordView& rec) {
    if (pos + 4 > stream.size()) return false;
    const size_t length = common::le16(stream, pos + 2);
    if (pos + 4 + length > stream.size()) return false;
    rec.type = common::le16(stream, pos);
    rec.data = stream.substr(pos + 4, length);
    rec.next = pos + 4 + length;
    return true;
}

// A record's payload and those of the CONTINUE records after it; `next` moves past them.
std::vector<std::string_view> with_continues(std::string_view stream, const RecordView& first,
                                             size_t& next) {
    std::vector<std::string_view> parts{first.data};
    next = first.next;
    RecordView rec;
    while (record_at(stream, next, rec) && rec.type == CONTINUE) {
        parts.push_back(rec.data);
        next = rec.next;
    }
    return parts;
}

std::string rk_text(std::uint32_t rk) {
    double value;
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    if (rk & 0x01) value /= 100;
    return _number_cell_text(value);
}

std::string error_text(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        default:
            return "#N/A";
    }
}

// The cells of the sheet being read: every column of the heading rows, the first two of the rest.
struct Cells {
    std::map<std::uint32_t, std::vector<std::string>> rows;
    std::uint16_t columns = 0;

    void put(std::uint32_t row, std::uint16_t col, std::string text) {
        if (col >= MAX_COLUMNS) return;
        columns = std::max<std::uint16_t>(columns, static_cast<std::uint16_t>(col + 1));
        if (row >= CHART_HEADING_ROWS && col >= 2) return;
        auto& cells = rows[row];
        if (cells.size() <= col) cells.resize(col + 1u);
        cells[col] = common::trim(text);
    }
};

// What the workbook globals say: the shared strings, and where the first worksheet starts.
struct Globals {
    std::vector<std::string> sst;
    std::optional<std::uint64_t> sheet_pos;  // none: the workbook has no worksheet
};

// Reads the globals from `pos` to their EOF; false on a damaged record.
bool read_globals(std::string_view wb, size_t pos, Globals& g) {
    RecordView rec;
    for (;;) {
        if (!record_at(wb, pos, rec)) return false;
        if (rec.type == EOF_) return true;
        if (rec.type == BOUNDSHEET && !g.sheet_pos && rec.data.size() >= 6) {
            // Type 0 is a worksheet; chart and macro sheets hold no cells to read.
            if (static_cast<std::uint8_t>(rec.data[5]) == 0)
                g.sheet_pos = common::le32(rec.data, 0);
        } else if (rec.type == SST) {
            size_t next;
            Flow flow(with_continues(wb, rec, next));
            std::uint32_t total, unique;
            if (!flow.u32v(total) || !flow.u32v(unique)) return false;
            for (std::uint32_t i = 0; i < unique && !flow.at_end(); ++i) {
                std::string text;
                if (!flow.unicode_string(text)) return false;
                g.sst.push_back(std::move(text));
            }
            pos = next;
            continue;
        }
        pos = rec.next;
    }
}

// The cells of a worksheet, record by record. A formula with a text result leaves its text to
// the STRING record that follows it.
class SheetCells {
  public:
    explicit SheetCells(const std::vector<std::string>& sst) : sst_(sst) {}

    // One record of the sheet's own level; `next` moves past the CONTINUE records of a STRING.
    void take(std::string_view wb, const RecordView& rec, size_t& next) {
        const std::string_view d = rec.data;
        switch (rec.type) {
            case LABELSST:
                if (d.size() >= 10) {
                    const std::uint32_t i = common::le32(d, 6);
                    put(d, i < sst_.size() ? sst_[i] : std::string());
                }
                break;
            case LABEL:
                if (d.size() >= 9) {
                    Flow flow({d.substr(6)});
                    std::string text;
                    if (flow.unicode_string(text)) put(d, text);
                }
                break;
            case NUMBER:
                if (d.size() >= 14) put(d, _number_cell_text(common::le_f64(d, 6)));
                break;
            case RK:
                if (d.size() >= 10) put(d, rk_text(common::le32(d, 6)));
                break;
            case MULRK:
                if (d.size() >= 6) {
                    const std::uint32_t row = common::le16(d, 0);
                    std::uint16_t col = common::le16(d, 2);
                    for (size_t at = 4; at + 6 <= d.size() - 2; at += 6, ++col)
                        cells.put(row, col, rk_text(common::le32(d, at + 2)));
                }
                break;
            case BOOLERR:
                if (d.size() >= 8) {
                    const auto value = static_cast<std::uint8_t>(d[6]);
                    put(d, d[7] ? error_text(value) : (value ? "TRUE" : "FALSE"));
                }
                break;
            case FORMULA:
                if (d.size() >= 20) take_formula(d);
                break;
            case STRING:
                if (string_pending_) {
                    string_pending_ = false;
                    Flow flow(with_continues(wb, rec, next));
                    std::string text;
                    if (flow.unicode_string(text)) cells.put(pending_row_, pending_col_, text);
                }
                break;
            default:
                break;
        }
    }

    Cells cells;

  private:
    // A cell record's text at the row and column its first four bytes name.
    void put(std::string_view d, std::string text) {
        cells.put(common::le16(d, 0), common::le16(d, 2), std::move(text));
    }

    // The saved result of a formula: a number, or (with 0xFFFF in its high bytes) text, a truth
    // value, an error or empty text.
    void take_formula(std::string_view d) {
        const std::uint32_t row = common::le16(d, 0);
        const std::uint16_t col = common::le16(d, 2);
        if (common::le16(d, 12) != 0xFFFF) {
            cells.put(row, col, _number_cell_text(common::le_f64(d, 6)));
            return;
        }
        switch (static_cast<std::uint8_t>(d[6])) {
            case 0:  // text: the STRING record that follows holds it
                string_pending_ = true;
                pending_row_ = row;
                pending_col_ = col;
                break;
            case 1:
                cells.put(row, col, d[8] ? "TRUE" : "FALSE");
                break;
            case 2:
                cells.put(row, col, error_text(static_cast<std::uint8_t>(d[8])));
                break;
            default:  // an empty text
                break;
        }
    }

    const std::vector<std::string>& sst_;
    bool string_pending_ = false;
    std::uint32_t pending_row_ = 0;
    std::uint16_t pending_col_ = 0;
};

// Reads the worksheet whose BOF is at `pos` up to its own EOF; the records of embedded charts,
// which bring their own BOF ... EOF, are passed over. False on a damaged record.
bool read_sheet(std::string_view wb, size_t pos, SheetCells& sheet) {
    RecordView rec;
    if (!record_at(wb, pos, rec) || rec.type != BOF) return false;
    pos = rec.next;
    int depth = 1;
    while (depth > 0) {
        if (!record_at(wb, pos, rec)) return false;
        size_t next = rec.next;
        if (rec.type == BOF) {
            ++depth;
        } else if (rec.type == EOF_) {
            --depth;
        } else if (depth == 1) {
            sheet.take(wb, rec, next);
        }
        pos = next;
    }
    return true;
}

// The grid of the cells read, and the lines of text of its heading rows, whose cells past the
// first two were kept only for these lines.
void fill_grid(Cells& cells, SheetRead& out) {
    std::uint32_t last = 0;
    if (!cells.rows.empty()) last = cells.rows.rbegin()->first + 1;
    out.grid.assign(last, {});
    for (auto& [row, texts] : cells.rows)
        out.grid[row] = std::move(texts);
    for (std::uint32_t r = 0; r < last && r < CHART_HEADING_ROWS; ++r) {
        auto& row = out.grid[r];
        std::string line;
        for (std::uint16_t c = 0; c < cells.columns; ++c)
            line += (c ? " " : "") + (c < row.size() ? row[c] : std::string());
        out.heading_lines.push_back(std::move(line));
        if (row.size() > 2) row.resize(2);
    }
}

}  // namespace

SheetRead _read_biff8_bytes(std::string_view file, bool& supported) {
    SheetRead out;
    supported = false;
    common::CompoundStreamRead stream = common::compound_read_stream(file, "Workbook");
    if (!stream.error.empty()) {
        out.error = stream.error;
        return out;
    }
    if (!stream.found) {
        // "Book" is the stream of Excel 5 and 95 workbooks, which this reader does not know.
        out.error = "във файла няма работна книга";
        return out;
    }
    const std::string_view wb = stream.bytes;

    RecordView rec;
    if (!record_at(wb, 0, rec) || rec.type != BOF || rec.data.size() < 4) {
        out.error = common::MSG_DAMAGED_WORKBOOK;
        return out;
    }
    if (common::le16(rec.data, 0) != 0x0600) {
        out.error = "непознат вариант на Excel 97–2003";
        return out;
    }
    supported = true;

    Globals globals;
    if (!read_globals(wb, rec.next, globals)) {
        out.error = common::MSG_DAMAGED_WORKBOOK;
        return out;
    }
    if (!globals.sheet_pos) {
        out.error = "в книгата няма работен лист";
        return out;
    }
    SheetCells sheet(globals.sst);
    const auto pos = static_cast<size_t>(std::min<std::uint64_t>(*globals.sheet_pos, wb.size()));
    if (!read_sheet(wb, pos, sheet)) {
        out.error = common::MSG_DAMAGED_WORKBOOK;
        return out;
    }
    fill_grid(sheet.cells, out);
    return out;
}

}  // namespace tavrix::accounts
