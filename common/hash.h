// Content identity of files: the MD5 digest of the bytes as 32 lower-case hexadecimal digits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::common {

// Digest of a file read in 64 KiB pieces; std::nullopt when it cannot be read.
std::optional<std::string> md5_file(const std::filesystem::path& path);
std::string md5_hex(std::string_view bytes);

}  // namespace tavrix::common
