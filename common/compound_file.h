// The compound file (structured storage) that holds the streams of an Excel 97-2003 workbook:
// a file of 512-byte sectors with a header, a sector allocation table (FAT), a directory of
// 128-byte entries and the streams' sectors. Only what a workbook needs is written: version 3,
// streams directly in the root storage, no mini stream (callers pad a stream to 4,096 bytes,
// which every reader accepts for a workbook stream), no timestamps or class identifiers.
#pragma once

#include <string>
#include <vector>

namespace tavrix::common {

struct CompoundStream {
    std::string name;  // UTF-8; at most 31 UTF-16 units
    std::string data;  // at least 4,096 bytes
};

// The bytes of a compound file holding `streams` in its root storage. Throws
// std::invalid_argument for a stream shorter than 4,096 bytes or a name that does not fit.
std::string compound_file_bytes(const std::vector<CompoundStream>& streams);

}  // namespace tavrix::common
