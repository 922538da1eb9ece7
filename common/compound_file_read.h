// Compound files: the container format of Excel 97-2003 workbooks and other older Office files.
//
// A compound file is a small file system inside one file: fixed-size sectors chained through a
// file allocation table, a directory of named streams, and a mini stream of 64-byte sectors for
// streams below the cut-off size. This reader finds one stream by name and returns its bytes. It
// treats the file as hostile: every sector number, chain and size is checked against the file, a
// chain that loops or runs off the file is a damaged file, and nothing is read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrix::common {

// The message for a damaged file, shared with the reader of the workbook stream inside it.
inline constexpr std::string_view MSG_DAMAGED_WORKBOOK = "повреден файл на Excel 97–2003";

// The little-endian numbers at byte `at` of `s`, as compound files and the records of the
// workbook stream store them. The caller makes sure the bytes are there.
inline std::uint16_t le16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}
inline std::uint32_t le32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(le16(s, at)) |
           (static_cast<std::uint32_t>(le16(s, at + 2)) << 16);
}
inline double le_f64(std::string_view s, std::size_t at) {
    const std::uint64_t bits = static_cast<std::uint64_t>(le32(s, at)) |
                               (static_cast<std::uint64_t>(le32(s, at + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The bytes of a stream, or the reason it could not be read (Bulgarian, for the user's message).
struct CompoundStreamRead {
    std::string bytes;
    std::string error;   // empty on success
    bool found = false;  // false when the file is sound but holds no stream of that name
};

// True when the bytes begin with the compound file signature.
bool is_compound_file(std::string_view file);

// The stream called `name` (compared without regard to ASCII letter case) anywhere in the
// directory of the compound file held in `file`. Fails with `error` set on a file that is not a
// compound file or is damaged; answers found == false with no error when there is no such stream.
CompoundStreamRead compound_read_stream(std::string_view file, std::string_view name);

}  // namespace tavrix::common
