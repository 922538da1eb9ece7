// The BIFF8 records of an Excel 97-2003 workbook stream.
#include "common/compound_file.h"
#include "common/text.h"
#include "exports/exports_private.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace tavrix::exports {
namespace {

// Record types.
constexpr std::uint16_t R_BOF = 0x0809, R_EOF = 0x000A, R_CODEPAGE = 0x0042, R_WINDOW1 = 0x003D,
                        R_DATEMODE = 0x0022, R_FONT = 0x0031, R_FORMAT = 0x041E, R_XF = 0x00E0,
                        R_STYLE = 0x0293, R_PALETTE = 0x0092, R_BOUNDSHEET = 0x0085, R_SST = 0x00FC,
                        R_CONTINUE = 0x003C, R_EXTSST = 0x00FF, R_DIMENSIONS = 0x0200,
                        R_COLINFO = 0x007D, R_WINDOW2 = 0x023E, R_LABELSST = 0x00FD,
                        R_NUMBER = 0x0203, R_BLANK = 0x0201;

// Largest data part of one record, without its four-byte header. Stream::record refuses more; only
// the string table is split to stay below it.
constexpr std::size_t MAX_RECORD_DATA = 8224;
constexpr std::size_t MIN_STREAM = 4096;
constexpr std::size_t MAX_ROWS = 65536;
constexpr std::size_t MAX_COLS = 256;
// Counted in UTF-16 units, not characters. Longer cell text is cut without an error.
constexpr std::size_t MAX_TEXT_UNITS = 32767;
constexpr std::uint16_t STYLE_XFS = 15;  // style records 0..14; cell formats start at 15
// Custom number formats are numbered from here up, clear of the built-in indexes.
constexpr std::uint16_t FIRST_CUSTOM_FORMAT = 164;

// The format's built-in palette (colour indexes 8 to 63).
constexpr std::uint32_t PALETTE[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

// The eight number formats that every workbook lists (readers expect at least eight FORMAT
// records); their indexes are built in, the texts are the usual ones.
const std::pair<std::uint16_t, const char*> LISTED_FORMATS[] = {
    {5, "#,##0_);(#,##0)"},
    {6, "#,##0_);[Red](#,##0)"},
    {7, "#,##0.00_);(#,##0.00)"},
    {8, "#,##0.00_);[Red](#,##0.00)"},
    {42, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {44, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
    {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
};

// Number formats every reader knows by index.
const std::map<std::string, std::uint16_t> BUILTIN_FORMATS = {
    {"General", 0}, {"0", 1}, {"0.00", 2}, {"#,##0", 3}, {"#,##0.00", 4}, {"@", 49}};

// Collects a record's body with the low byte first on any machine, because values are split by
// shifts and not copied from memory.
class Bytes {
  public:
    std::string data;

    void u8(std::uint8_t v) { data.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void f64(double v) {
        std::uint64_t bits;
        // memcpy reads the bits of the double without breaking aliasing rules; the low half is
        // then written first.
        std::memcpy(&bits, &v, sizeof bits);
        u32(static_cast<std::uint32_t>(bits));
        u32(static_cast<std::uint32_t>(bits >> 32));
    }
    void raw(std::string_view s) { data.append(s); }
};

// True for an empty text as well. A single Cyrillic letter makes the whole string two bytes per
// unit.
bool fits_one_byte(const std::u16string& s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0xFF; });
}

// The characters of a string: one byte each when all fit, else UTF-16; the flag says which.
void put_chars(Bytes& b, const std::u16string& s, bool compressed) {
    for (char16_t c : s) {
        if (compressed) {
            b.u8(static_cast<std::uint8_t>(c));
        } else {
            b.u16(c);
        }
    }
}

// ShortXLUnicodeString (8-bit length) and XLUnicodeString (16-bit length).
void put_short_string(Bytes& b, std::string_view text, std::size_t max_units) {
    const auto s = common::to_utf16(text, max_units);
    const bool compressed = fits_one_byte(s);
    b.u8(static_cast<std::uint8_t>(s.size()));
    b.u8(compressed ? 0 : 1);
    put_chars(b, s, compressed);
}
void put_string(Bytes& b, std::string_view text) {
    const auto s = common::to_utf16(text, 255);
    const bool compressed = fits_one_byte(s);
    b.u16(static_cast<std::uint16_t>(s.size()));
    b.u8(compressed ? 0 : 1);
    put_chars(b, s, compressed);
}

// The workbook stream as it grows. Its size is also the position of the next record, which the
// sheet list and the string index rely on.
class Stream {
  public:
    std::string data;

    void record(std::uint16_t type, const Bytes& body) { record(type, body.data); }
    void record(std::uint16_t type, std::string_view body) {
        // Checked before anything is appended, so a refused record leaves the stream as it was.
        // The limit also keeps the 16-bit length below from overflowing.
        if (body.size() > MAX_RECORD_DATA) throw std::length_error("BIFF8 record too long");
        Bytes head;
        head.u16(type);
        head.u16(static_cast<std::uint16_t>(body.size()));
        data += head.data;
        data.append(body);
    }
};

// Opens a substream, the workbook globals or one sheet. Each is closed by an R_EOF record.
void put_bof(Stream& s, std::uint16_t kind) {
    Bytes b;
    b.u16(0x0600);  // BIFF8
    b.u16(kind);    // 0x0005 workbook globals, 0x0010 worksheet
    b.u16(0x0DBB);  // build
    b.u16(0x07CC);  // year
    b.u32(0);       // file history
    b.u32(0x06);    // lowest version that may read the file
    s.record(R_BOF, b);
}

// What tells two fonts apart here; size and typeface are the same for all. The ordering lets it
// serve as a map key.
struct FontKey {
    bool bold;
    std::uint16_t colour;
    bool operator<(const FontKey& o) const {
        return std::tie(bold, colour) < std::tie(o.bold, o.colour);
    }
};

void put_font(Stream& s, const FontKey& font) {
    Bytes b;
    b.u16(200);                     // 10 pt in twips
    b.u16(font.bold ? 0x0001 : 0);  // the old bold bit, which readers still take, as Excel sets it
    b.u16(font.colour);
    b.u16(font.bold ? 700 : 400);
    b.u16(0);  // no super/subscript
    b.u8(0);   // no underline
    b.u8(0);   // family
    b.u8(1);   // character set: default
    b.u8(0);
    put_short_string(b, "Arial", 255);
    s.record(R_FONT, b);
}

// One XF record. Style records (the first fifteen) have no parent; cell formats name the
// Normal style as theirs and own every attribute.
void put_xf(Stream& s, std::uint16_t font, std::uint16_t format, bool style_record,
            std::uint16_t fill_colour) {
    Bytes b;
    b.u16(font);
    b.u16(format);
    b.u16(style_record ? 0xFFF5 : 0x0001);  // locked; style flag and parent 0xFFF, or parent 0
    b.u8(0x20);                             // general alignment, bottom
    b.u8(0);                                // no rotation
    b.u8(0);
    b.u8(style_record ? 0 : 0xFC);  // attributes this format sets
    b.u32(0);                       // no borders
    const std::uint32_t pattern = fill_colour != 0 ? 1 : 0;
    // The fill pattern sits in the top six bits of this field: 1 is solid, 0 none. A fill colour
    // of 0 means no fill.
    b.u32(pattern << 26);
    const std::uint16_t fore = fill_colour != 0 ? fill_colour : 64;
    const std::uint16_t back = fill_colour != 0 ? 64 : 65;
    // Two 7-bit colour indexes share the field. For a solid fill the foreground is the visible
    // colour: fill 10 gives 10 | 64 << 7 = 8202. Without a fill the two automatic colours, 64 and
    // 65, are used.
    b.u16(static_cast<std::uint16_t>(fore | (back << 7)));
    s.record(R_XF, b);
}

// The shared string table, continued across records at the size limit. A string's header is
// never split; when its characters are, the continuation starts with the characters' width.
// The positions of every `bucket`-th string go to EXTSST.
struct SstWriter {
    Stream& stream;
    // Distance between indexed strings. It must be the value later written at the head of EXTSST.
    std::size_t bucket;
    Bytes body;
    std::uint16_t type = R_SST;
    std::size_t record_start = 0;  // stream offset of the current record's header
    Bytes ext;

    // Writes the collected body as one record. The first is the SST record and the later ones are
    // CONTINUE. record_start moves only after the write, so it points at the header of the record
    // now being filled.
    void flush() {
        stream.record(type, body);
        body.data.clear();
        type = R_CONTINUE;
        record_start = stream.data.size();
    }
    // The subtraction is unsigned, so the body must never grow past the limit; add() checks the
    // room before it writes.
    std::size_t room() const { return MAX_RECORD_DATA - body.data.size(); }

    void add(std::size_t index, const std::u16string& s) {
        const bool compressed = fits_one_byte(s);
        const std::size_t unit = compressed ? 1 : 2;
        // The header takes three bytes and must be followed by room for at least one unit. With
        // four bytes left, a one-byte string still starts here, while a UTF-16 string needs five
        // and opens a new record.
        if (room() < 3 + (s.empty() ? 0 : unit)) flush();
        // Done after the possible flush, so that the position names the record that really holds
        // the string. It stores the offset in the stream and the offset in the record, both
        // counting the four header bytes: the first string follows the two counts, so its record
        // offset is 12.
        if (index % bucket == 0) {
            ext.u32(static_cast<std::uint32_t>(record_start + 4 + body.data.size()));
            ext.u16(static_cast<std::uint16_t>(4 + body.data.size()));
            ext.u16(0);
        }
        body.u16(static_cast<std::uint16_t>(s.size()));
        body.u8(compressed ? 0 : 1);
        std::size_t i = 0;
        while (i < s.size()) {
            // Takes as many units as fit. A first string of 10000 one-byte characters puts 8213
            // after the 8 bytes of counts and its 3-byte header; the other 1787 go to a CONTINUE
            // record.
            std::size_t n = std::min(s.size() - i, room() / unit);
            // A surrogate pair stays together.
            if (n > 0 && i + n < s.size() && s[i + n - 1] >= 0xD800 && s[i + n - 1] <= 0xDBFF) --n;
            // No room is left, or only half a pair would fit. The new record repeats the width
            // flag and then has space for thousands of units, so the loop always moves on.
            if (n == 0) {
                flush();
                body.u8(compressed ? 0 : 1);
                continue;
            }
            put_chars(body, s.substr(i, n), compressed);
            i += n;
        }
    }
};

// Throws std::length_error for a sheet the format cannot hold.
void check_limits(const XlsWorkbook& wb) {
    for (const auto& sheet : wb.sheets) {
        if (sheet.rows.size() > MAX_ROWS) throw std::length_error("too many rows for BIFF8");
        for (const auto& row : sheet.rows) {
            if (row.size() > MAX_COLS) throw std::length_error("too many columns for BIFF8");
        }
        if (sheet.widths.size() > MAX_COLS) throw std::length_error("too many columns for BIFF8");
    }
}

// The fonts and number formats the styles need, and each style's font, format and XF index.
struct StyleTables {
    const XlsWorkbook& wb;
    // Fonts: the four that every workbook starts with (index 4 is never used by readers), then
    // one per distinct weight and colour of the styles.
    static constexpr FontKey NORMAL{false, XLS_COLOUR_AUTO};
    std::map<FontKey, std::uint16_t> font_index;
    std::vector<FontKey> fonts;
    std::map<std::string, std::uint16_t> format_index;
    std::vector<std::string> custom_formats;

    explicit StyleTables(const XlsWorkbook& workbook) : wb(workbook) {
        for (const auto& st : wb.styles) {
            const FontKey key{st.bold, st.font_colour};
            if (key.bold == NORMAL.bold && key.colour == NORMAL.colour) continue;
            if (font_index.contains(key)) continue;
            font_index[key] = static_cast<std::uint16_t>(5 + fonts.size());
            fonts.push_back(key);
        }
        for (const auto& st : wb.styles) {
            if (BUILTIN_FORMATS.contains(st.num_format) || format_index.contains(st.num_format))
                continue;
            format_index[st.num_format] =
                static_cast<std::uint16_t>(FIRST_CUSTOM_FORMAT + custom_formats.size());
            custom_formats.push_back(st.num_format);
        }
    }
    std::uint16_t font_of(const XlsStyle& st) const {
        const auto it = font_index.find({st.bold, st.font_colour});
        return it == font_index.end() ? 0 : it->second;
    }
    std::uint16_t format_of(const XlsStyle& st) const {
        if (const auto it = BUILTIN_FORMATS.find(st.num_format); it != BUILTIN_FORMATS.end())
            return it->second;
        return format_index.at(st.num_format);
    }
};

// The XF of a cell's style; an unknown style is the default one.
std::uint16_t xf_of(const XlsWorkbook& wb, std::uint16_t style) {
    if (style >= wb.styles.size()) style = 0;
    return static_cast<std::uint16_t>(STYLE_XFS + style);
}

// The texts of the cells, each once, in order of first use, and how many cells refer to them.
struct SharedStrings {
    std::vector<std::u16string> strings;
    std::unordered_map<std::u16string, std::uint32_t> index;
    std::size_t refs = 0;

    explicit SharedStrings(const XlsWorkbook& wb) {
        for (const auto& sheet : wb.sheets) {
            for (const auto& row : sheet.rows) {
                for (const auto& cell : row) {
                    if (cell.kind != XlsCell::Kind::text) continue;
                    ++refs;
                    auto s = common::to_utf16(cell.text, MAX_TEXT_UNITS);
                    if (index.try_emplace(s, static_cast<std::uint32_t>(strings.size())).second)
                        strings.push_back(std::move(s));
                }
            }
        }
    }
    std::uint32_t of(const std::string& text) const {
        return index.at(common::to_utf16(text, MAX_TEXT_UNITS));
    }
};

void put_u16_record(Stream& out, std::uint16_t type, std::uint16_t value) {
    Bytes b;
    b.u16(value);
    out.record(type, b);
}

// The fonts, the number formats, the XF records (fifteen styles, then one per style of the
// workbook) and the Normal style.
void put_styles(Stream& out, const XlsWorkbook& wb, const StyleTables& tables) {
    for (int i = 0; i < 4; ++i)
        put_font(out, StyleTables::NORMAL);
    for (const auto& f : tables.fonts)
        put_font(out, f);
    for (const auto& [index, text] : LISTED_FORMATS) {
        Bytes b;
        b.u16(index);
        put_string(b, text);
        out.record(R_FORMAT, b);
    }
    for (std::size_t i = 0; i < tables.custom_formats.size(); ++i) {
        Bytes b;
        b.u16(static_cast<std::uint16_t>(FIRST_CUSTOM_FORMAT + i));
        put_string(b, tables.custom_formats[i]);
        out.record(R_FORMAT, b);
    }
    for (std::uint16_t i = 0; i < STYLE_XFS; ++i)
        put_xf(out, 0, 0, true, 0);
    for (const auto& st : wb.styles)
        put_xf(out, tables.font_of(st), tables.format_of(st), false, st.fill_colour);
    Bytes b;
    b.u16(0x8000);  // built-in style, XF 0
    b.u8(0);        // Normal
    b.u8(0xFF);
    out.record(R_STYLE, b);
}

void put_palette(Stream& out) {
    Bytes b;
    b.u16(56);
    for (std::uint32_t rgb : PALETTE) {
        b.u8(static_cast<std::uint8_t>(rgb >> 16));
        b.u8(static_cast<std::uint8_t>(rgb >> 8));
        b.u8(static_cast<std::uint8_t>(rgb));
        b.u8(0);
    }
    out.record(R_PALETTE, b);
}

// The shared string table and its index for readers that seek into it.
void put_shared_strings(Stream& out, const SharedStrings& strings) {
    SstWriter sst{
        out, std::max<std::size_t>(8, strings.strings.size() / 128 + 1), {}, R_SST, out.data.size(),
        {}};
    sst.body.u32(static_cast<std::uint32_t>(strings.refs));
    sst.body.u32(static_cast<std::uint32_t>(strings.strings.size()));
    for (std::size_t i = 0; i < strings.strings.size(); ++i)
        sst.add(i, strings.strings[i]);
    sst.flush();
    Bytes ext;
    ext.u16(static_cast<std::uint16_t>(sst.bucket));
    ext.raw(sst.ext.data);
    out.record(R_EXTSST, ext);
}

// The workbook globals, up to their EOF. Answers where each sheet's BOUNDSHEET record keeps the
// sheet's position, which is known only once the sheets before it are written.
std::vector<std::size_t> put_globals(Stream& out, const XlsWorkbook& wb, const StyleTables& tables,
                                     const SharedStrings& strings) {
    put_bof(out, 0x0005);
    put_u16_record(out, R_CODEPAGE, 1200);  // UTF-16
    {
        Bytes b;
        for (std::uint16_t v : {0, 0, 0x3A5C, 0x2328, 0x0038, 0, 0, 1, 0x0258})
            b.u16(v);
        out.record(R_WINDOW1, b);
    }
    put_u16_record(out, R_DATEMODE, 0);  // dates count from 1900
    put_styles(out, wb, tables);
    put_palette(out);
    std::vector<std::size_t> sheet_offset_at;
    for (const auto& sheet : wb.sheets) {
        Bytes b;
        b.u32(0);  // the sheet's position, filled in once it is known
        b.u8(0);   // visible
        b.u8(0);   // worksheet
        put_short_string(b, sheet.name.empty() ? "Sheet1" : sheet.name, 31);
        sheet_offset_at.push_back(out.data.size() + 4);
        out.record(R_BOUNDSHEET, b);
    }
    put_shared_strings(out, strings);
    out.record(R_EOF, std::string_view());
    return sheet_offset_at;
}

void put_cell(Stream& out, const XlsWorkbook& wb, const XlsCell& cell, std::size_t r, std::size_t c,
              const SharedStrings& strings) {
    Bytes b;
    b.u16(static_cast<std::uint16_t>(r));
    b.u16(static_cast<std::uint16_t>(c));
    b.u16(xf_of(wb, cell.style));
    switch (cell.kind) {
        case XlsCell::Kind::text:
            b.u32(strings.of(cell.text));
            out.record(R_LABELSST, b);
            break;
        case XlsCell::Kind::number:
            b.f64(cell.number);
            out.record(R_NUMBER, b);
            break;
        case XlsCell::Kind::blank:
            out.record(R_BLANK, b);
            break;
    }
}

// One worksheet: its column widths, dimensions, cells and window, from BOF to EOF.
void put_sheet(Stream& out, const XlsWorkbook& wb, const XlsSheet& sheet, bool first,
               const SharedStrings& strings) {
    put_bof(out, 0x0010);
    for (std::size_t c = 0; c < sheet.widths.size(); ++c) {
        Bytes b;
        b.u16(static_cast<std::uint16_t>(c));
        b.u16(static_cast<std::uint16_t>(c));
        b.u16(static_cast<std::uint16_t>(
            std::clamp(std::lround(sheet.widths[c] * 256.0), 0L, 65535L)));
        b.u16(STYLE_XFS);
        b.u16(0);
        b.u16(0);
        out.record(R_COLINFO, b);
    }
    std::size_t cols = 0;
    for (const auto& row : sheet.rows)
        cols = std::max(cols, row.size());
    {
        Bytes b;
        b.u32(0);
        b.u32(static_cast<std::uint32_t>(cols == 0 ? 0 : sheet.rows.size()));
        b.u16(0);
        b.u16(static_cast<std::uint16_t>(cols));
        b.u16(0);
        out.record(R_DIMENSIONS, b);
    }
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c)
            put_cell(out, wb, sheet.rows[r][c], r, c, strings);
    }
    Bytes b;
    b.u16(first ? 0x06B6 : 0x00B6);  // grid, headers, zeros; the first sheet selected
    b.u16(0);
    b.u16(0);
    b.u16(64);  // grid line colour: automatic
    b.u16(0);
    b.u16(0);
    b.u16(0);
    b.u32(0);
    out.record(R_WINDOW2, b);
    out.record(R_EOF, std::string_view());
}

}  // namespace

// Returns the index that cells store. An equal style is reused, so repeated calls add no duplicate
// formats. Indexes stay valid because styles are only appended.
std::uint16_t XlsWorkbook::add_style(const XlsStyle& style) {
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (styles[i] == style) return static_cast<std::uint16_t>(i);
    }
    styles.push_back(style);
    return static_cast<std::uint16_t>(styles.size() - 1);
}

double xls_date_serial(int year, int month, int day) {
    // Days since 1970-01-01 of a civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    // The year starts in March here, which puts the leap day at its end. Eras of 400 years all
    // have 146097 days; the adjustment for negative years makes the division round down.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day of the year counted from 1 March. The fraction gives the days before each month: 0 for
    // March, 31 for April, 61 for May.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant moves day 0 to 1970-01-01: that date has era 4 and doe 135080, and 584388 +
    // 135080 - 719468 is 0, so its serial is 25569.
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    // 1899-12-30 is day 0 for every date from 1900-03-01 on (the format counts 1900-02-29).
    return static_cast<double>(days + 25569);
}

std::string biff8_workbook_stream(const XlsWorkbook& wb) {
    check_limits(wb);
    const StyleTables tables(wb);
    const SharedStrings strings(wb);
    Stream out;
    const std::vector<std::size_t> sheet_offset_at = put_globals(out, wb, tables, strings);
    for (std::size_t si = 0; si < wb.sheets.size(); ++si) {
        // The sheet starts here: its BOUNDSHEET record in the globals learns where.
        const auto pos = static_cast<std::uint32_t>(out.data.size());
        for (int k = 0; k < 4; ++k)
            out.data[sheet_offset_at[si] + k] = static_cast<char>((pos >> (8 * k)) & 0xFF);
        put_sheet(out, wb, wb.sheets[si], si == 0, strings);
    }
    if (out.data.size() < MIN_STREAM) out.data.resize(MIN_STREAM, '\0');
    return std::move(out.data);
}

void write_xls(const XlsWorkbook& workbook, const fs::path& path) {
    std::string bytes;
    try {
        // All bytes are built in memory before the file is written, so a workbook over the limits
        // fails without touching the path. Only the length errors become the message for the user;
        // other exceptions pass through unchanged.
        bytes = common::compound_file_bytes({{"Workbook", biff8_workbook_stream(workbook)}});
    } catch (const std::length_error&) {
        throw ExportError("Файлът .xls не побира толкова редове или колони. Избери Excel (.xlsx).");
    }
    write_export_bytes(path, bytes);
}

}  // namespace tavrix::exports
