// Helpers shared inside lines/: the number and text rules of line reading that the service
// reading and the line keys use as well.
#pragma once

#include "common/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::lines {

// A number from a cell or a service value (number or text; a comma is a decimal point, spaces
// are dropped; thousands separators make it unreadable); none otherwise.
std::optional<double> _red_num(const common::Json& value);
// NFKC, lower case, line breaks and white-space runs as one space, trimmed.
std::string _red_norm(std::string_view text);
// True when the name is a sum or carry-over label ("Общо", "ДДС 20%", "Пренос").
bool _red_sbor_ne_e_pozicia(std::string_view name);

}  // namespace tavrix::lines
