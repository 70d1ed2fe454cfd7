#pragma once
// How many sites have their Fis, and their f, in each tenth of [-1, 1].

#include <array>
#include <optional>

#include "stats/site_stats.h"

namespace nuvex {

inline constexpr int kHistogramBins = 20;

struct EstimateHistogram {
    std::array<int, kHistogramBins + 1> fis{};  // [bin 1 ... 20]; slot 0 unused
    std::array<int, kHistogramBins + 1> f{};

    void add(const SiteStats& site);
};

// The bin 1 ... 20 of a value in [-1, 1] in tenths, or 0 for a value outside
// that range, nan and one not estimable.
int histogramBinOf(std::optional<double> value);

}  // namespace nuvex
