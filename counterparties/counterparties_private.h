// Counterparties, private to counterparties/: the character classes and name forms behind the
// name matching, and the VIES cache's process-wide state.
#pragma once

#include "counterparties/counterparties.h"

#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

namespace tavrix::counterparties {

// ---- Character classes --------------------------------------------------------------------------
// Told by Unicode's general categories, so that every script's letters and digits count.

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

// ---- Name forms ---------------------------------------------------------------------------------

// Lower-cases the text and writes Bulgarian Cyrillic letters in Latin (official 2009 table);
// every other character passes unchanged.
std::string _translit(std::string_view text);
// Lower-cases the name, removes every legal-form token (inside words too) and keeps only
// letters and digits of any script. "Светлина ЕООД" gives "свлина".
std::string _norm_company(std::string_view name);

// ---- VIES lookup and cache ----------------------------------------------------------------------

// The lookup key (country + national number, upper case) that a VAT number and an EIK are asked
// by, or empty when the number is too short to ask.
std::string _vies_key(std::string_view vat_number, std::string_view eik);

// Reads the cache file once per process (a missing or damaged file counts as empty; names
// 30 days old or older are dropped).
void _vies_cache_load();
// Writes every cached name to the cache file; failures are ignored (reported on stderr).
void _vies_cache_save();
// Forgets the in-memory cache, the loaded mark and the pacing clock, as at process start. For
// tests, which run many "processes" in one.
void _vies_state_reset();

// Gives every row without a name but with a VAT number or EIK its cached name (clearing its
// note).
void _vies_fill_from_cache(const std::vector<ViesRow>& rows);

}  // namespace tavrix::counterparties
