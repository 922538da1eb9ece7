// Helpers shared by the files of the accounts folder only.
#pragma once

#include "common/json.h"

#include <string>
#include <string_view>

namespace tavrix::accounts {

// The text of a JSON value as the settings and the page carry it: text as is, whole numbers as
// digits, other numbers in their shortest form, true/false, empty for null; containers as JSON.
std::string _json_value_text(const common::Json& value);

// The text of a number cell of a workbook: a whole number as plain digits (602, not 602.0), any
// other number in its shortest form (1.5).
std::string _number_cell_text(double value);

// The text of obj[key]; empty when obj is not an object or the key is missing.
std::string _value_text(const common::Json& obj, std::string_view key);

}  // namespace tavrix::accounts
