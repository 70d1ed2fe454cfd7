#pragma once
// Writes the report front to back to one stream, section by section. Text is
// gathered in a buffer and handed to the stream in large blocks.

#include <array>
#include <ctime>
#include <ostream>
#include <vector>

#include "input/sample_data.h"
#include "report/number_format.h"
#include "stats/allele_site_stats.h"
#include "stats/pop_site_stats.h"
#include "stats/site_stats.h"

namespace nuvex {

inline constexpr int kHistogramBins = 20;

struct EstimateHistogram {
    std::array<int, kHistogramBins + 1> fis{};  // [bin 1 ... 20]
    std::array<int, kHistogramBins + 1> f{};
};

// The bin 1 ... 20 of a value in [-1, 1] in tenths, or 0 for a value outside
// that range, kNotEstimable and nan.
int histogramBinOf(double value);
EstimateHistogram binEstimates(const std::vector<SiteStats>& sites);

class ReportWriter {
public:
    explicit ReportWriter(std::ostream& out) : out_(out) {}

    void writeHeader(const SampleData& sample, const std::tm& localTime);
    void writePopulationTables(const SampleData& sample, const PopSiteStatsTable& popStats);
    void writeAlleleSection(const SampleData& sample, const AlleleSiteStatsTable& alleleStats);
    void writeSiteSection(const SampleData& sample, const SiteStatsResult& siteStats);
    void writeHistogram(const EstimateHistogram& histogram);

    // Hands the buffered text to the stream; false once any write has failed.
    bool flush();
    bool failed() const { return failed_; }

private:
    void flushIfFull() {
        if (buffer_.size() >= kFlushSize) flush();
    }

    // Well below the buffer's first capacity, so that it never has to grow.
    static constexpr std::size_t kFlushSize = std::size_t{1} << 18;
    std::ostream& out_;
    TextBuffer buffer_;
    bool failed_ = false;
};

}  // namespace nuvex
