// The check digits of a Bulgarian company number (EIK, BULSTAT): 9 digits for a company, 13 for
// a branch (the company's 9 and 4 more). A misread number almost always fails them, so the
// engine's confidence, the review of a row and the page's client field all ask here.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrix::common {

// The longest company number: a branch's EIK has 13 digits.
inline constexpr std::size_t MAX_EIK_DIGITS = 13;

// True when `eik` is exactly 9 or 13 ASCII digits whose check digits agree with the register's
// weights. Any other text, spaces included, is not valid.
bool eik_valid(std::string_view eik);

// True when the ASCII digits of `text` are 9 or 13 and fail their check digits: a number that
// looks like an EIK but cannot be one. Fewer or more digits are not judged here.
bool eik_check_fails(std::string_view text);

}  // namespace tavrix::common
