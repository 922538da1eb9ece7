/*
 * Finds the eight projection coefficients by solving eight linear equations, two for each corner
 * pair, with Gauss-Jordan elimination. Corners pair by position, so both arrays must list them in
 * the same order.
 */
#include "testkit/homography.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace tavrix::testing {

std::array<double, 8> homography(const std::array<double, 8>& from,
                                 const std::array<double, 8>& to) {
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = from[2 * i], y = from[2 * i + 1], u = to[2 * i], v = to[2 * i + 1];
        // Multiplying the formula for u by its denominator makes it linear: h0 x + h1 y + h2 - u x
        // h6 - u y h7 = u.
        double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::memcpy(a[2 * i], r1, sizeof r1);
        std::memcpy(a[2 * i + 1], r2, sizeof r2);
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r) {
            // The largest remaining entry becomes the pivot, since a corner with x = 0 would
            // otherwise put a zero on the diagonal.
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        }
        for (int k = 0; k < 9; ++k)
            std::swap(a[c][k], a[p][k]);
        for (int r = 0; r < 8; ++r) {
            if (r == c || a[c][c] == 0) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    std::array<double, 8> h{};
    for (int i = 0; i < 8; ++i)
        h[i] = a[i][8] / a[i][i];
    return h;
}

}  // namespace tavrix::testing
