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
constexpr std::size_t MINI_CUTOFF = 4096;
constexpr std::size_t HEADER_DIFAT = 109;
constexpr std::size_t IDS_PER_SECTOR = SECTOR / 4;
constexpr std::uint32_t FREESECT = 0xFFFFFFFF;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;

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
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const std::string up = to_upper(to_utf8(std::u32string(1, c)));
    const std::u32string u = to_u32(up);
    return u.size() == 1 && u[0] < 0x10000 ? static_cast<char16_t>(u[0]) : c;
}

// Directory order: shorter names first, then by upper-cased units.
bool name_less(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper_unit(a[i]), y = upper_unit(b[i]);
        if (x != y) return x < y;
    }
    return false;
}

struct Entry {
    std::u16string name;
    std::uint8_t type = 0;    // 2 stream, 5 root
    std::uint8_t colour = 1;  // 0 red, 1 black
    std::uint32_t left = NOSTREAM, right = NOSTREAM, child = NOSTREAM;
    std::uint32_t start = ENDOFCHAIN;
    std::uint64_t size = 0;
};

}  // namespace

std::string compound_file_bytes(const std::vector<CompoundStream>& streams) {
    // Directory: the root, then one entry per stream; the streams are the root's children,
    // kept in a balanced binary tree whose deepest level is red and the rest black, which
    // satisfies the red-black rules every reader may check.
    std::vector<Entry> entries(1);
    entries[0].name = u"Root Entry";
    entries[0].type = 5;
    for (const auto& s : streams) {
        if (s.data.size() < MINI_CUTOFF) {
            throw std::invalid_argument("compound file stream shorter than 4096 bytes");
        }
        Entry e;
        e.name = to_utf16(s.name);
        if (e.name.empty() || e.name.size() > 31) {
            throw std::invalid_argument("compound file stream name does not fit");
        }
        e.type = 2;
        e.size = s.data.size();
        entries.push_back(std::move(e));
    }
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 1; i < entries.size(); ++i)
        order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](auto a, auto b) { return name_less(entries[a].name, entries[b].name); });
    std::size_t max_depth = 0;
    std::vector<std::size_t> depth(entries.size(), 0);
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
    for (std::uint32_t id : order) {
        entries[id].colour = (max_depth > 0 && depth[id] == max_depth) ? 0 : 1;
    }

    // Sector layout: the streams, the directory, the FAT, then any DIFAT sectors.
    std::size_t data_sectors = 0;
    for (const auto& s : streams)
        data_sectors += sectors_for(s.data.size());
    const std::size_t dir_sectors = sectors_for(entries.size() * DIR_ENTRY);
    std::size_t fat_sectors = 0, difat_sectors = 0;
    for (;;) {
        const std::size_t total = data_sectors + dir_sectors + fat_sectors + difat_sectors;
        const std::size_t need_fat = (total + IDS_PER_SECTOR - 1) / IDS_PER_SECTOR;
        const std::size_t need_difat =
            need_fat > HEADER_DIFAT
                ? (need_fat - HEADER_DIFAT + IDS_PER_SECTOR - 2) / (IDS_PER_SECTOR - 1)
                : 0;
        if (need_fat == fat_sectors && need_difat == difat_sectors) break;
        fat_sectors = need_fat;
        difat_sectors = need_difat;
    }
    const std::size_t total = data_sectors + dir_sectors + fat_sectors + difat_sectors;
    const auto dir_start = static_cast<std::uint32_t>(data_sectors);
    const auto fat_start = static_cast<std::uint32_t>(data_sectors + dir_sectors);
    const auto difat_start = static_cast<std::uint32_t>(fat_start + fat_sectors);

    std::vector<std::uint32_t> fat(fat_sectors * IDS_PER_SECTOR, FREESECT);
    auto chain = [&](std::uint32_t first, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            fat[first + i] = i + 1 < count ? static_cast<std::uint32_t>(first + i + 1) : ENDOFCHAIN;
        }
    };
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::size_t n = sectors_for(streams[i].data.size());
        entries[i + 1].start = next;
        chain(next, n);
        next += static_cast<std::uint32_t>(n);
    }
    chain(dir_start, dir_sectors);
    for (std::size_t i = 0; i < fat_sectors; ++i)
        fat[fat_start + i] = FATSECT;
    for (std::size_t i = 0; i < difat_sectors; ++i)
        fat[difat_start + i] = DIFSECT;

    std::string out((total + 1) * SECTOR, '\0');
    // Header.
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(signature[i]);
    put16(out, 24, 0x003E);
    put16(out, 26, 0x0003);
    put16(out, 28, 0xFFFE);
    put16(out, 30, 9);
    put16(out, 32, 6);
    put32(out, 44, static_cast<std::uint32_t>(fat_sectors));
    put32(out, 48, dir_start);
    put32(out, 56, static_cast<std::uint32_t>(MINI_CUTOFF));
    put32(out, 60, ENDOFCHAIN);
    put32(out, 68, difat_sectors ? difat_start : ENDOFCHAIN);
    put32(out, 72, static_cast<std::uint32_t>(difat_sectors));
    for (std::size_t i = 0; i < HEADER_DIFAT; ++i) {
        put32(out, 76 + 4 * i,
              i < fat_sectors ? static_cast<std::uint32_t>(fat_start + i) : FREESECT);
    }
    auto sector_at = [](std::size_t id) { return (id + 1) * SECTOR; };
    // Streams.
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::copy(streams[i].data.begin(), streams[i].data.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(sector_at(entries[i + 1].start)));
    }
    // Directory; unused slots of the last sector are empty entries.
    for (std::size_t slot = 0; slot < dir_sectors * (SECTOR / DIR_ENTRY); ++slot) {
        const std::size_t at = sector_at(dir_start) + slot * DIR_ENTRY;
        if (slot >= entries.size()) {
            put32(out, at + 68, NOSTREAM);
            put32(out, at + 72, NOSTREAM);
            put32(out, at + 76, NOSTREAM);
            continue;
        }
        const Entry& e = entries[slot];
        for (std::size_t k = 0; k < e.name.size(); ++k)
            put16(out, at + 2 * k, e.name[k]);
        put16(out, at + 64, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
        out[at + 66] = static_cast<char>(e.type);
        out[at + 67] = static_cast<char>(e.colour);
        put32(out, at + 68, e.left);
        put32(out, at + 72, e.right);
        put32(out, at + 76, e.child);
        put32(out, at + 116, e.type == 5 ? ENDOFCHAIN : e.start);
        put32(out, at + 120, static_cast<std::uint32_t>(e.size));
    }
    // FAT.
    for (std::size_t i = 0; i < fat.size(); ++i)
        put32(out, sector_at(fat_start) + 4 * i, fat[i]);
    // DIFAT sectors: 127 FAT locations each, then the next DIFAT sector.
    for (std::size_t d = 0; d < difat_sectors; ++d) {
        const std::size_t at = sector_at(difat_start + d);
        for (std::size_t k = 0; k < IDS_PER_SECTOR - 1; ++k) {
            const std::size_t fat_index = HEADER_DIFAT + d * (IDS_PER_SECTOR - 1) + k;
            put32(out, at + 4 * k,
                  fat_index < fat_sectors ? static_cast<std::uint32_t>(fat_start + fat_index)
                                          : FREESECT);
        }
        put32(out, at + 4 * (IDS_PER_SECTOR - 1),
              d + 1 < difat_sectors ? static_cast<std::uint32_t>(difat_start + d + 1) : ENDOFCHAIN);
    }
    return out;
}

}  // namespace tavrix::common
