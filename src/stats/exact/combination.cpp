// Chi-square upper tails: one degree of freedom for the population table's
// test, and Fisher's combination of exact p values over populations or sites.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "stats/exact/hwe_exact.h"
#include "stats/exact/tables.h"

namespace nuvex {

double chiSquare1UpperTail(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 1.0;
    return std::erfc(std::sqrt(0.5 * x));
}

FisherCombination fisherCombine(std::span<const double> lnP) {
    FisherCombination r;
    r.nTested = static_cast<int>(lnP.size());
    if (lnP.empty()) return r;
    // y = X / 2 = -sum ln p; the upper tail of chi-square with 2k df at X is
    // exp(-y) sum_{i<k} y^i / i!, summed here as logs against its largest
    // term (i = min(k - 1, floor y): the terms grow while i < y).
    double y = 0.0;
    for (double v : lnP) {
        if (std::isnan(v)) return r;
        y -= std::min(v, 0.0);
    }
    if (std::isinf(y)) {
        r.p = 0.0;
        r.mlog10P = std::numeric_limits<double>::infinity();
        return r;
    }
    if (y == 0.0) {
        r.p = 1.0;
        r.mlog10P = 0.0;
        return r;
    }
    const double lnY = std::log(y);
    const std::uint64_t k = lnP.size();
    const std::uint64_t iMax = std::min<std::uint64_t>(k - 1, static_cast<std::uint64_t>(std::min(y, 1e18)));
    const double lnTermMax = static_cast<double>(iMax) * lnY - exact::lnFactorial(iMax);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < k; ++i) {
        sum += std::exp(static_cast<double>(i) * lnY - exact::lnFactorial(i) - lnTermMax);
    }
    const double lnQ = std::min(0.0, -y + lnTermMax + std::log(sum));
    r.p = std::exp(lnQ);
    r.mlog10P = std::max(0.0, -lnQ / exact::kLn10);
    return r;
}

double fisherMlog10(double y, std::uint64_t k) {
    if (k == 0 || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(y)) return std::numeric_limits<double>::infinity();
    if (y <= 0.0) return 0.0;
    // The tail is exp(-y) sum_{i<k} y^i / i!. Its terms grow while i < y
    // and shrink after, the ratio of neighbours y / i falling: from the
    // largest term, iMax = min(k - 1, floor y), the sum runs down and up
    // (each term from its neighbour) until a term falls below 2^-60 of the
    // sum so far, past which no term counts.
    const std::uint64_t iMax = std::min<std::uint64_t>(k - 1, static_cast<std::uint64_t>(std::min(y, 1e18)));
    const double lnTermMax = static_cast<double>(iMax) * std::log(y) - exact::lnFactorial(iMax);
    double sum = 1.0;
    double term = 1.0;
    for (std::uint64_t i = iMax; i > 0 && term >= exact::kNegligible * sum; --i) {
        term *= static_cast<double>(i) / y;  // term i - 1 from term i
        sum += term;
    }
    term = 1.0;
    for (std::uint64_t i = iMax + 1; i < k && term >= exact::kNegligible * sum; ++i) {
        term *= y / static_cast<double>(i);  // term i from term i - 1
        sum += term;
    }
    const double lnQ = std::min(0.0, -y + lnTermMax + std::log(sum));
    if (lnQ >= -std::numbers::ln2) {
        // Q at least 1/2: ln Q, a difference of numbers near y, has lost the
        // digits of a small -log10 Q. The complement, the lower tail
        // 1 - Q = exp(-y) sum_{i>=k} y^i / i! (y is then about k or less, so
        // its terms soon shrink), is summed from its first term, and
        // -log10 Q = -log1p(-(1 - Q)) / ln 10 keeps its relative precision.
        const double lnFirst = static_cast<double>(k) * std::log(y) - exact::lnFactorial(k) - y;
        double lower = 1.0;
        term = 1.0;
        for (std::uint64_t i = k + 1; term >= exact::kNegligible * lower; ++i) {
            term *= y / static_cast<double>(i);  // term i from term i - 1
            lower += term;
        }
        const double complement = std::exp(lnFirst + std::log(lower));
        if (complement <= 0.5) return -std::log1p(-complement) / exact::kLn10;
    }
    return std::max(0.0, -lnQ / exact::kLn10);
}

}  // namespace nuvex
