#include "common/compound_file_read.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrix::common {
namespace {

constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr std::uint32_t MAX_SECTOR = 0xFFFFFFFA;  // higher values are markers, not sectors
constexpr size_t DIR_ENTRY = 128;

struct Reader {
    std::string_view file;
    size_t sector_size = 512;
    size_t sector_count = 0;  // whole sectors after the header
    std::vector<std::uint32_t> fat;

    // The bytes of a sector; empty view for a sector outside the file.
    std::string_view sector(std::uint32_t n) const {
        if (n >= sector_count) return {};
        return file.substr((static_cast<size_t>(n) + 1) * sector_size, sector_size);
    }

    // Follows a chain of the FAT from `start`, appending each sector; false on a bad sector
    // number or a loop (more links than there are sectors).
    bool chain(std::uint32_t start, std::vector<std::uint32_t>& out) const {
        std::uint32_t n = start;
        while (n != END_OF_CHAIN) {
            if (n > MAX_SECTOR || n >= sector_count || n >= fat.size()) return false;
            if (out.size() > sector_count) return false;
            out.push_back(n);
            n = fat[n];
        }
        return true;
    }

    // The bytes of a chain, cut to `size` when the size is known. False when the chain is
    // damaged or shorter than the size.
    bool read_chain(std::uint32_t start, std::uint64_t size, bool sized, std::string& out) const {
        std::vector<std::uint32_t> sectors;
        if (!chain(start, sectors)) return false;
        if (sized && size > static_cast<std::uint64_t>(sectors.size()) * sector_size) return false;
        out.clear();
        out.reserve(sized ? static_cast<size_t>(size) : sectors.size() * sector_size);
        for (const auto s : sectors) {
            const auto bytes = sector(s);
            if (bytes.size() != sector_size) return false;
            out.append(bytes);
            if (sized && out.size() >= size) break;
        }
        if (sized) out.resize(static_cast<size_t>(size));
        return true;
    }
};

bool name_equals(std::string_view entry, std::string_view name) {
    // The entry name is UTF-16LE with a terminating zero; only ASCII names are looked for.
    const size_t length = le16(entry, 64);
    if (length < 2 || length > 64 || length % 2 != 0) return false;
    const size_t chars = length / 2 - 1;
    if (chars != name.size()) return false;
    for (size_t i = 0; i < chars; ++i) {
        const std::uint16_t c = le16(entry, i * 2);
        if (c > 0x7F) return false;
        auto lower = [](unsigned char x) {
            return static_cast<char>(x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x);
        };
        if (lower(static_cast<unsigned char>(c)) != lower(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

// The header's fields that the reader follows.
struct Header {
    std::uint16_t shift = 0;  // sector size as a power of two: 9 (version 3) or 12 (version 4)
    size_t mini_size = 0;
    std::uint32_t fat_sectors = 0;
    std::uint32_t first_dir = 0;
    std::uint32_t cutoff = 0;  // streams below this size live in the mini stream
    std::uint32_t first_minifat = 0;
    std::uint32_t first_difat = 0;
};

// Reads the header and sets the reader's sector size and count; false for a header with sizes
// no compound file has, or more FAT sectors than the file holds.
bool read_header(std::string_view file, Reader& r, Header& h) {
    h.shift = le16(file, 30);
    if (h.shift != 9 && h.shift != 12) return false;
    r.sector_size = size_t{1} << h.shift;
    if (file.size() < r.sector_size) return false;
    r.sector_count = file.size() / r.sector_size - 1;
    const std::uint16_t mini_shift = le16(file, 32);
    if (mini_shift != 6) return false;
    h.mini_size = size_t{1} << mini_shift;
    h.fat_sectors = le32(file, 44);
    h.first_dir = le32(file, 48);
    h.cutoff = le32(file, 56);
    h.first_minifat = le32(file, 60);
    h.first_difat = le32(file, 68);
    return h.fat_sectors <= r.sector_count;
}

// Reads the FAT from its own sectors: 109 named in the header, the rest in a chain of DIFAT
// sectors whose last entry links to the next one. False when a sector is missing or the DIFAT
// chain runs longer than the file.
bool read_fat(std::string_view file, const Header& h, Reader& r) {
    std::vector<std::uint32_t> fat_list;
    for (size_t i = 0; i < 109 && fat_list.size() < h.fat_sectors; ++i)
        fat_list.push_back(le32(file, 76 + i * 4));
    const size_t per_difat = r.sector_size / 4 - 1;
    size_t difat_seen = 0;
    std::uint32_t difat_next = h.first_difat;
    while (fat_list.size() < h.fat_sectors) {
        const auto s = r.sector(difat_next);
        if (s.empty() || ++difat_seen > r.sector_count) return false;
        for (size_t i = 0; i < per_difat && fat_list.size() < h.fat_sectors; ++i)
            fat_list.push_back(le32(s, i * 4));
        difat_next = le32(s, per_difat * 4);
    }
    r.fat.reserve(fat_list.size() * (r.sector_size / 4));
    for (const auto n : fat_list) {
        const auto s = r.sector(n);
        if (s.empty()) return false;
        for (size_t i = 0; i < r.sector_size / 4; ++i)
            r.fat.push_back(le32(s, i * 4));
    }
    return true;
}

// The size of a directory entry's stream; version 3 files keep only the low 32 bits meaningful.
std::uint64_t entry_size(std::string_view entry, std::uint16_t shift) {
    std::uint64_t size = le32(entry, 120);
    if (shift == 12) size |= static_cast<std::uint64_t>(le32(entry, 124)) << 32;
    return size;
}

// A small stream, which lives in the mini stream: the root entry's chain, cut in 64-byte sectors
// chained through the mini FAT. False on a damaged chain, with `out` empty.
bool read_mini(const Reader& r, const Header& h, std::string_view root, std::uint32_t start,
               std::uint64_t size, std::string& out) {
    std::string mini_stream;
    std::string minifat_bytes;
    const std::uint64_t root_size = entry_size(root, h.shift);
    if (root_size > r.file.size() || !r.read_chain(le32(root, 116), root_size, true, mini_stream) ||
        !r.read_chain(h.first_minifat, 0, false, minifat_bytes)) {
        return false;
    }
    std::vector<std::uint32_t> minifat(minifat_bytes.size() / 4);
    for (size_t i = 0; i < minifat.size(); ++i)
        minifat[i] = le32(minifat_bytes, i * 4);
    const size_t mini_count = mini_stream.size() / h.mini_size;
    out.clear();
    std::uint32_t n = start;
    size_t links = 0;
    while (out.size() < size) {
        if (n >= mini_count || n >= minifat.size() || ++links > mini_count) {
            out.clear();
            return false;
        }
        out.append(mini_stream, static_cast<size_t>(n) * h.mini_size, h.mini_size);
        n = minifat[n];
    }
    out.resize(static_cast<size_t>(size));
    return true;
}

}  // namespace

bool is_compound_file(std::string_view file) {
    return file.size() >= SIGNATURE.size() && file.substr(0, SIGNATURE.size()) == SIGNATURE;
}

CompoundStreamRead compound_read_stream(std::string_view file, std::string_view name) {
    CompoundStreamRead out;
    if (!is_compound_file(file) || file.size() < 512) {
        out.error = "не е книга на Excel 97–2003";
        return out;
    }
    Reader r{file};
    Header h;
    std::string dir;
    if (!read_header(file, r, h) || !read_fat(file, h, r) ||
        !r.read_chain(h.first_dir, 0, false, dir) || dir.size() / DIR_ENTRY == 0) {
        out.error = MSG_DAMAGED_WORKBOOK;
        return out;
    }
    const size_t entries = dir.size() / DIR_ENTRY;
    const std::string_view root(dir.data(), DIR_ENTRY);
    for (size_t e = 1; e < entries; ++e) {
        const std::string_view entry(dir.data() + e * DIR_ENTRY, DIR_ENTRY);
        if (entry[66] != 2 || !name_equals(entry, name)) continue;  // 2: a stream
        const std::uint32_t start = le32(entry, 116);
        const std::uint64_t size = entry_size(entry, h.shift);
        const bool read = size <= file.size() &&
                          (size >= h.cutoff ? r.read_chain(start, size, true, out.bytes)
                                            : read_mini(r, h, root, start, size, out.bytes));
        if (!read) {
            out.error = MSG_DAMAGED_WORKBOOK;
            return out;
        }
        out.found = true;
        return out;
    }
    return out;
}

}  // namespace tavrix::common
