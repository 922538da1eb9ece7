// Compound files: the container format of Excel 97-2003 workbooks and other older Office files.
//
// A compound file is a small file system inside one file: fixed-size sectors chained through a
// file allocation table, a directory of named streams, and a mini stream of 64-byte sectors for
// streams below the cut-off size. This reader finds one stream by name and returns its bytes. It
// treats the file as hostile: every sector number, chain and size is checked against the file, a
// chain that loops or runs off the file is a damaged file, and nothing is read out of bounds.
#pragma once

#include <string>
#include <string_view>

namespace tavrix::common {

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
