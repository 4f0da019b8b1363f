#pragma once

#include <cmath>

namespace vexmira {

// Rounds to the nearest integer with ties to even (2.5 -> 2, 3.5 -> 4, -0.5 -> 0). Every product of
// coordinates and ratios in the program goes through here: qRound would round halves away from zero.
inline int round_even(double value) {
    return static_cast<int>(std::nearbyint(value));
}

} // namespace vexmira
