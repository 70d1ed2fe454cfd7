#pragma once
// The fixed-layout report, section by section, each written into a text
// buffer: the header, one table per population, the legend, the per-allele
// and per-site pooled sections, the overall line and the histogram.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "format/count_fields.h"
#include "format/text_buffer.h"
#include "model/tally.h"
#include "stats/allele_site_stats.h"
#include "stats/histogram.h"
#include "stats/pop_site_stats.h"
#include "stats/site_stats.h"

namespace nuvex {

// The title as read (its line end included), the program's lines and the
// time of the analysis, English whatever the locale.
void writeHeader(TextBuffer& out, std::string_view title, const std::tm& localTime);

// "Pop: label(N)" and the column header.
void writePopulationHeading(TextBuffer& out, std::string_view label, std::uint64_t individuals);
// One row of a population's table; returns where its text after the label
// lies in the buffer (it follows from the counts alone), empty when the
// site has no row (the population is fixed or ungenotyped there).
TextSpan writePopulationRow(TextBuffer& out, const CountFields& fields, std::int64_t label, const GenotypeCounts& counts,
                            const PopSiteStats& stats);
// A row whose text after its label is `earlier`'s, already in the buffer.
void writeRepeatedRow(TextBuffer& out, std::int64_t label, const TextSpan& earlier);
void writeLegend(TextBuffer& out);

void writeAlleleHeading(TextBuffer& out);
// One site of the per-allele section.
void writeAlleleSite(TextBuffer& out, std::int64_t label, const PerAllele<AlleleSiteStats>& alleles);

// What the per-site section prints of a site; what is empty (not
// estimable) prints as 9999.0000.
struct SiteLine {
    std::optional<double> fis;
    std::optional<double> f;
    std::optional<double> hoW;
    std::optional<double> hs;
};

void writeSiteHeading(TextBuffer& out);
void writeSiteLine(TextBuffer& out, std::int64_t label, const SiteLine& site);
void writeOverall(TextBuffer& out, const OverallStats& overall);

void writeHistogram(TextBuffer& out, const EstimateHistogram& histogram);

}  // namespace nuvex
