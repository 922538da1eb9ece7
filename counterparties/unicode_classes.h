// Character classes of the counterparties folder, told by Unicode's general categories so that
// every script's letters and digits count.
#pragma once

#include <unicode/uchar.h>

namespace tavrix::counterparties {

// A decimal digit of any script (general category Nd).
inline bool is_decimal_digit(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// The value 0..9 of a decimal digit.
inline int decimal_value(char32_t c) {
    return u_charDigitValue(static_cast<UChar32>(c));
}

// A letter (L*) or a number (N*) of any script.
inline bool is_letter_or_digit(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace tavrix::counterparties
