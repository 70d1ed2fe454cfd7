#pragma once
// Upper tails of the chi-square distribution.

#include <cmath>

namespace nuvex {

// P(X >= x) for X chi-square with one degree of freedom: the probability the
// report's significance marks are drawn from. nan stays nan.
inline double chiSquare1UpperTail(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 1.0;
    return std::erfc(std::sqrt(x / 2.0));
}

}  // namespace nuvex
