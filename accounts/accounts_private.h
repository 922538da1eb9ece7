// Helpers shared by the files of the accounts folder only.
#pragma once

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::accounts {

// Rows at the top of a chart sheet kept as lines for the heading's company number.
inline constexpr size_t CHART_HEADING_ROWS = 20;

// A whole chart file no larger than CHART_MAX_FILE_BYTES; on failure none, with the reason.
std::optional<std::string> _read_capped(const std::filesystem::path& path, std::string& reason);

// The text of a number cell of a workbook: a whole number as plain digits (602, not 602.0), any
// other number in its shortest form (1.5).
std::string _number_cell_text(double value);

// The text of obj[key]; empty when obj is not an object or the key is missing.
std::string _value_text(const common::Json& obj, std::string_view key);

}  // namespace tavrix::accounts
