// The plane projection between two quadrilaterals, for fixtures that photograph a page at an
// angle.
#pragma once

#include <array>

namespace tavrix::testing {

// The 8 unknowns of the projective map taking the four `from` corners (x, y pairs) onto the four
// `to` corners, row-major with the ninth element 1: u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1),
// v = (h3 x + h4 y + h5) / (h6 x + h7 y + 1).
std::array<double, 8> homography(const std::array<double, 8>& from,
                                 const std::array<double, 8>& to);

}  // namespace tavrix::testing
