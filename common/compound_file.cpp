/*
 * Builds a compound file (the OLE container format) in memory from named streams. The directory
 * entries come first, because their number decides how many sectors the directory takes; the
 * layout then fixes the place of every part, and the FAT step gives each stream its first sector.
 * Only then are the parts written into one zero-filled buffer. Stream i is entry i + 1 throughout,
 * after the root at index 0, and the steps rely on that numbering.
 */
#include "common/compound_file.h"

#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace tavrix::common {
namespace {

constexpr std::size_t SECTOR = 512;
constexpr std::size_t DIR_ENTRY = 128;
// Readers look for streams shorter than this in a separate mini stream. None is written here, so
// directory_of() refuses such streams.
constexpr std::size_t MINI_CUTOFF = 4096;
// The header's list starts at byte 76, and 76 + 4 * 109 = 512 fills the header exactly.
constexpr std::size_t HEADER_DIFAT = 109;
constexpr std::size_t IDS_PER_SECTOR = SECTOR / 4;
constexpr std::uint32_t FREESECT = 0xFFFFFFFF;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
// Same value as FREESECT but a different meaning: a missing link between directory entries, not an
// unused sector.
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;

// Little-endian, low byte first: 0xFFFE is stored as FE FF. Both bytes must already lie inside
// out, as nothing here extends the string.
void put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::size_t sectors_for(std::size_t bytes) {
    return (bytes + SECTOR - 1) / SECTOR;
}

// Upper case of one UTF-16 unit as the directory compares names (simple mapping, per unit).
char16_t upper_unit(char16_t c) {
    // Half of a surrogate pair is no character by itself, so it is compared as it stands.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const std::string up = to_upper(to_utf8(std::u32string(1, c)));
    const std::u32string u = to_u32(up);
    // A unit whose upper case is not exactly one 16-bit unit keeps its own value, so names never
    // change length during the comparison.
    return u.size() == 1 && u[0] < 0x10000 ? static_cast<char16_t>(u[0]) : c;
}

// Directory order: shorter names first, then by upper-cased units.
bool name_less(const std::u16string& a, const std::u16string& b) {
    // Length decides before any letter does: "b" comes before "aa".
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper_unit(a[i]), y = upper_unit(b[i]);
        if (x != y) return x < y;
    }
    return false;
}

// One directory entry in memory. The links left, right and child are indexes into the entries
// vector, and start stays ENDOFCHAIN until fat_of() sets it.
struct Entry {
    std::u16string name;
    std::uint8_t type = 0;    // 2 stream, 5 root
    std::uint8_t colour = 1;  // 0 red, 1 black
    std::uint32_t left = NOSTREAM, right = NOSTREAM, child = NOSTREAM;
    std::uint32_t start = ENDOFCHAIN;
    std::uint64_t size = 0;
};

// The directory: the root, then one entry per stream; the streams are the root's children, kept
// in a balanced binary tree whose deepest level is red and the rest black, which satisfies the
// red-black rules every reader may check. Throws std::invalid_argument for a stream that is too
// short or a name that does not fit.
std::vector<Entry> directory_of(const std::vector<CompoundStream>& streams) {
    std::vector<Entry> entries(1);
    entries[0].name = u"Root Entry";
    entries[0].type = 5;
    for (const auto& s : streams) {
        if (s.data.size() < MINI_CUTOFF) {
            throw std::invalid_argument("compound file stream shorter than 4096 bytes");
        }
        Entry e;
        e.name = to_utf16(s.name);
        // The name field has 64 bytes, which is 31 UTF-16 units and a closing zero.
        if (e.name.empty() || e.name.size() > 31) {
            throw std::invalid_argument("compound file stream name does not fit");
        }
        e.type = 2;
        e.size = s.data.size();
        entries.push_back(std::move(e));
    }
    // Sorts the indexes and leaves the entries in place, so that stream i remains entry i + 1.
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 1; i < entries.size(); ++i)
        order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](auto a, auto b) { return name_less(entries[a].name, entries[b].name); });
    std::size_t max_depth = 0;
    std::vector<std::size_t> depth(entries.size(), 0);
    // Makes the middle of the sorted range [lo, hi) the parent and builds each half below it. With
    // five streams, position 2 is the top, 1 and 4 are its children, and 0 and 3 lie at depth 2.
    // An empty range gives NOSTREAM, which is also the root's child when there are no streams.
    std::function<std::uint32_t(std::size_t, std::size_t, std::size_t)> build =
        [&](std::size_t lo, std::size_t hi, std::size_t d) -> std::uint32_t {
        if (lo >= hi) return NOSTREAM;
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::uint32_t id = order[mid];
        depth[id] = d;
        max_depth = std::max(max_depth, d);
        entries[id].left = build(lo, mid, d + 1);
        entries[id].right = build(mid + 1, hi, d + 1);
        return id;
    };
    entries[0].child = build(0, order.size(), 0);
    // Colours wait until the whole tree is built, because only then is the deepest level known. In
    // the five-stream example positions 0 and 3 become red; a single stream stays black.
    for (std::uint32_t id : order) {
        entries[id].colour = (max_depth > 0 && depth[id] == max_depth) ? 0 : 1;
    }
    return entries;
}

// Where everything goes: the streams' sectors, the directory, the FAT, then any DIFAT sectors.
// The FAT must also cover its own sectors and the DIFAT's, so their counts are found together.
struct Layout {
    std::size_t data_sectors = 0, dir_sectors = 0, fat_sectors = 0, difat_sectors = 0;

    Layout(const std::vector<CompoundStream>& streams, std::size_t entry_count) {
        for (const auto& s : streams)
            data_sectors += sectors_for(s.data.size());
        dir_sectors = sectors_for(entry_count * DIR_ENTRY);
        // Repeats until the counts stop changing, as each added FAT sector needs an entry of its
        // own. With 128 data and directory sectors the first pass finds 1 FAT sector, the total of
        // 129 then needs 2, and 130 still needs 2, so the loop ends.
        for (;;) {
            const std::size_t need_fat = (total() + IDS_PER_SECTOR - 1) / IDS_PER_SECTOR;
            // Rounds up over 127 locations per DIFAT sector: 110 to 236 FAT sectors need one, 237
            // need two.
            const std::size_t need_difat =
                need_fat > HEADER_DIFAT
                    ? (need_fat - HEADER_DIFAT + IDS_PER_SECTOR - 2) / (IDS_PER_SECTOR - 1)
                    : 0;
            if (need_fat == fat_sectors && need_difat == difat_sectors) break;
            fat_sectors = need_fat;
            difat_sectors = need_difat;
        }
    }
    std::size_t total() const { return data_sectors + dir_sectors + fat_sectors + difat_sectors; }
    std::uint32_t dir_start() const { return static_cast<std::uint32_t>(data_sectors); }
    std::uint32_t fat_start() const {
        return static_cast<std::uint32_t>(data_sectors + dir_sectors);
    }
    std::uint32_t difat_start() const {
        return static_cast<std::uint32_t>(fat_start() + fat_sectors);
    }
};

// The byte offset of a sector: the header takes the place of sector -1.
std::size_t sector_at(std::size_t id) {
    return (id + 1) * SECTOR;
}

// The FAT: each stream's chain (whose first sector its entry learns), the directory's chain, and
// the FAT's and the DIFAT's own sectors marked as such.
std::vector<std::uint32_t> fat_of(const Layout& layout, const std::vector<CompoundStream>& streams,
                                  std::vector<Entry>& entries) {
    // Entries past the last sector in use keep FREESECT.
    std::vector<std::uint32_t> fat(layout.fat_sectors * IDS_PER_SECTOR, FREESECT);
    auto chain = [&](std::uint32_t first, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // Each sector's entry names the next one: first = 5 and count = 3 give fat[5] = 6,
            // fat[6] = 7 and fat[7] = ENDOFCHAIN.
            fat[first + i] = i + 1 < count ? static_cast<std::uint32_t>(first + i + 1) : ENDOFCHAIN;
        }
    };
    // Streams lie one after another from sector 0 in the caller's order, so next ends at
    // dir_start().
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::size_t n = sectors_for(streams[i].data.size());
        entries[i + 1].start = next;
        chain(next, n);
        next += static_cast<std::uint32_t>(n);
    }
    chain(layout.dir_start(), layout.dir_sectors);
    for (std::size_t i = 0; i < layout.fat_sectors; ++i)
        fat[layout.fat_start() + i] = FATSECT;
    for (std::size_t i = 0; i < layout.difat_sectors; ++i)
        fat[layout.difat_start() + i] = DIFSECT;
    return fat;
}

// Expects a zero-filled buffer: header fields not set here are meant to stay zero.
void put_header(std::string& out, const Layout& layout) {
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(signature[i]);
    put16(out, 24, 0x003E);
    put16(out, 26, 0x0003);
    put16(out, 28, 0xFFFE);
    put16(out, 30, 9);
    put16(out, 32, 6);
    put32(out, 44, static_cast<std::uint32_t>(layout.fat_sectors));
    put32(out, 48, layout.dir_start());
    put32(out, 56, static_cast<std::uint32_t>(MINI_CUTOFF));
    put32(out, 60, ENDOFCHAIN);
    put32(out, 68, layout.difat_sectors ? layout.difat_start() : ENDOFCHAIN);
    put32(out, 72, static_cast<std::uint32_t>(layout.difat_sectors));
    // All 109 slots are written, because a slot left at zero would name sector 0.
    for (std::size_t i = 0; i < HEADER_DIFAT; ++i) {
        put32(
            out, 76 + 4 * i,
            i < layout.fat_sectors ? static_cast<std::uint32_t>(layout.fat_start() + i) : FREESECT);
    }
}

// The directory's sectors; unused slots of the last sector are empty entries.
void put_directory(std::string& out, const Layout& layout, const std::vector<Entry>& entries) {
    // Four entries fit in a sector, so five entries take two sectors and leave three empty slots.
    for (std::size_t slot = 0; slot < layout.dir_sectors * (SECTOR / DIR_ENTRY); ++slot) {
        const std::size_t at = sector_at(layout.dir_start()) + slot * DIR_ENTRY;
        if (slot >= entries.size()) {
            // A link left at zero would point to entry 0, the root.
            put32(out, at + 68, NOSTREAM);
            put32(out, at + 72, NOSTREAM);
            put32(out, at + 76, NOSTREAM);
            continue;
        }
        const Entry& e = entries[slot];
        for (std::size_t k = 0; k < e.name.size(); ++k)
            put16(out, at + 2 * k, e.name[k]);
        // The length is in bytes and counts the closing zero, which the buffer already holds:
        // "Root Entry" gives (10 + 1) * 2 = 22.
        put16(out, at + 64, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
        out[at + 66] = static_cast<char>(e.type);
        out[at + 67] = static_cast<char>(e.colour);
        put32(out, at + 68, e.left);
        put32(out, at + 72, e.right);
        put32(out, at + 76, e.child);
        // The root's start would locate the mini stream, and this file has none.
        put32(out, at + 116, e.type == 5 ? ENDOFCHAIN : e.start);
        put32(out, at + 120, static_cast<std::uint32_t>(e.size));
    }
}

// The DIFAT sectors: 127 FAT locations each (after the header's 109), then the next DIFAT sector.
void put_difat(std::string& out, const Layout& layout) {
    for (std::size_t d = 0; d < layout.difat_sectors; ++d) {
        const std::size_t at = sector_at(layout.difat_start() + d);
        for (std::size_t k = 0; k < IDS_PER_SECTOR - 1; ++k) {
            // Continues where the header's list ends: the first DIFAT sector starts at FAT sector
            // number 109, the second at 109 + 127 = 236.
            const std::size_t fat_index = HEADER_DIFAT + d * (IDS_PER_SECTOR - 1) + k;
            put32(out, at + 4 * k,
                  fat_index < layout.fat_sectors
                      ? static_cast<std::uint32_t>(layout.fat_start() + fat_index)
                      : FREESECT);
        }
        put32(out, at + 4 * (IDS_PER_SECTOR - 1),
              d + 1 < layout.difat_sectors
                  ? static_cast<std::uint32_t>(layout.difat_start() + d + 1)
                  : ENDOFCHAIN);
    }
}

}  // namespace

// Returns the whole file as bytes; the std::invalid_argument of directory_of() passes through to
// the caller. fat_of() has to run before the streams are copied and the directory is written,
// since both use the start it stores in the entries.
std::string compound_file_bytes(const std::vector<CompoundStream>& streams) {
    std::vector<Entry> entries = directory_of(streams);
    const Layout layout(streams, entries.size());
    const std::vector<std::uint32_t> fat = fat_of(layout, streams, entries);

    // One sector more than the layout counts, for the header. The zero fill also pads the last
    // sector of each stream, while the entry keeps the true size.
    std::string out((layout.total() + 1) * SECTOR, '\0');
    put_header(out, layout);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::copy(streams[i].data.begin(), streams[i].data.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(sector_at(entries[i + 1].start)));
    }
    put_directory(out, layout, entries);
    // The FAT's sectors are adjacent, so its entries can be written as one run.
    for (std::size_t i = 0; i < fat.size(); ++i)
        put32(out, sector_at(layout.fat_start()) + 4 * i, fat[i]);
    put_difat(out, layout);
    return out;
}

}  // namespace tavrix::common
