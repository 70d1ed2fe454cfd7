#include "stats/pairwise/block_jackknife.h"

#include <cmath>
#include <vector>

namespace nuvex {

namespace {

// The 0.975 quantile of the standard normal distribution.
constexpr double kNormal975 = 1.959963984540054;

}  // namespace

std::optional<PercentileInterval> jackknifeInterval(std::span<const JackknifeBlock> blocks, bool complement) {
    double numerator = 0.0, denominator = 0.0, sites = 0.0;
    std::size_t used = 0;
    for (const JackknifeBlock& b : blocks) {
        if (b.sites == 0.0) continue;
        numerator += b.numerator;
        denominator += b.denominator;
        sites += b.sites;
        ++used;
    }
    if (used < kMinJackknifeBlocks) return std::nullopt;
    const auto ratio = [complement](double num, double den) { return complement ? 1.0 - num / den : num / den; };
    const double estimate = ratio(numerator, denominator);
    if (!std::isfinite(estimate)) return std::nullopt;
    // Each block left out in turn: θ_−j, the ratio without block j.
    std::vector<double> left(blocks.size());
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        if (blocks[j].sites == 0.0) continue;
        left[j] = ratio(numerator - blocks[j].numerator, denominator - blocks[j].denominator);
        if (!std::isfinite(left[j])) return std::nullopt;
    }
    // The jackknife's estimate: g·θ − Σ (1 − m_j/n)·θ_−j.
    const double g = static_cast<double>(used);
    double jackknife = g * estimate;
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        if (blocks[j].sites != 0.0) jackknife -= (1.0 - blocks[j].sites / sites) * left[j];
    }
    // Pseudovalues τ_j = h_j·θ − (h_j − 1)·θ_−j with h_j = n / m_j, and the
    // variance (1/g)·Σ (τ_j − θ_J)² / (h_j − 1).
    double variance = 0.0;
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        if (blocks[j].sites == 0.0) continue;
        const double h = sites / blocks[j].sites;
        const double pseudo = h * estimate - (h - 1.0) * left[j];
        const double d = pseudo - jackknife;
        variance += d * d / (h - 1.0);
    }
    variance /= g;
    const double half = kNormal975 * std::sqrt(variance);
    if (!std::isfinite(half)) return std::nullopt;
    return PercentileInterval{estimate - half, estimate + half};
}

}  // namespace nuvex
