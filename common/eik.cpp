/*
 * Verifies check digits by weighted sums modulo 11. The strict test takes bare digits; the looser
 * one first pulls the digits out of free text and then asks the strict one.
 */
#include "common/eik.h"

#include <array>
#include <string>

namespace tavrix::common {

bool eik_valid(std::string_view eik) {
    if (eik.size() != 9 && eik.size() != 13) return false;
    std::array<int, 13> d{};
    for (size_t i = 0; i < eik.size(); ++i) {
        if (eik[i] < '0' || eik[i] > '9') return false;
        d[i] = eik[i] - '0';
    }
    // The register's rule: a weighted sum modulo 11; a remainder of 10 is weighed again with the
    // second set of weights, and a second 10 gives 0.
    auto check = [&](size_t from, const std::array<int, 8>& w1, const std::array<int, 8>& w2,
                     size_t n) {
        int s = 0;
        for (size_t i = 0; i < n; ++i)
            s += d[from + i] * w1[i];
        int r = s % 11;
        if (r == 10) {
            s = 0;
            for (size_t i = 0; i < n; ++i)
                s += d[from + i] * w2[i];
            r = s % 11;
            if (r == 10) r = 0;
        }
        // For 12345678 the sum is 204, and 204 % 11 = 6, so 123456786 is valid and 123456789 is
        // not.
        return r == d[from + n];
    };
    if (!check(0, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 4, 5, 6, 7, 8, 9, 10}, 8)) return false;
    if (eik.size() == 9) return true;
    // The second check starts at index 8, so it covers the ninth digit again with the next three
    // and compares against the thirteenth. The zero weights only fill the array.
    return check(8, {2, 7, 3, 5, 0, 0, 0, 0}, {4, 9, 5, 7, 0, 0, 0, 0}, 4);
}

bool eik_check_fails(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return (digits.size() == 9 || digits.size() == 13) && !eik_valid(digits);
}

}  // namespace tavrix::common
