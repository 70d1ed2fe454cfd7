#include "report/tables/population_table.h"

#include <cmath>
#include <string>

#include "report/tables/table_fields.h"
#include "stats/counts_memo.h"
#include "stats/exact/hwe_exact.h"

namespace nuvex {

void PopulationTableSink::begin(const RunInfo& info) {
    populations_ = info.populations;
    std::string header(info.variants ? kVariantColumns : kSiteColumns);
    header +=
        "\tpop\tn\tn_missing\tn_alleles\tfreq_a\tfreq_c\tfreq_g\tfreq_t\tfreq_gap\tgenotypes\tn_het\te_het\tho\ths\tfis\t"
        "chi2\tp_chi2\tp_exact\tp_midp\tp_deficit\tp_excess\tp_method\tp_se\tmlog10_p_exact\n";
    writeHeader(header);
}

namespace {

// The columns from n_alleles on: they follow from the counts and the test.
void putCountColumns(FieldCursor& row, const PopSiteStats& st, const GenotypeCounts& c, const HweExactResult* test) {
    row.ch('\t').integer(alleleStatesOf(st), 0);
    for (int u = 1; u <= kAlleleCount; ++u) tableValue(row.ch('\t'), st.freq[u]);
    row.ch('\t');
    bool first = true;
    for (int k = 1; k <= kSymbolCount; ++k) {
        if (c[static_cast<std::size_t>(k)] == 0) continue;
        if (!first) row.ch(',');
        first = false;
        row.ch(kGenotypeCodes[k].symbol).ch(':').integer(c[static_cast<std::size_t>(k)], 0);
    }
    for (const double value : {st.hetCount, st.expectedHet, st.ho, st.hs, st.fis, st.chi2}) {
        tableValue(row.ch('\t'), value);
    }
    tableValue(row.ch('\t'), chiSquare1UpperTail(st.chi2));
    if (test == nullptr) {
        row.text("\tNA\tNA\tNA\tNA\tNA\tNA\tNA\n");
        return;
    }
    for (const double value : {test->pExact, test->pMidp, test->pDeficit, test->pExcess}) tableValue(row.ch('\t'), value);
    row.text(test->method == HweMethod::kExact ? "\texact" : "\tmc");
    tableValue(row.ch('\t'), test->pSe);
    tableValue(row.ch('\t'), test->mlog10PExact);
    row.ch('\n');
}

}  // namespace

void PopulationTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    const BlockStats& stats = *block.stats;
    const std::size_t nPops = stats.nPopulations;
    // Rows with the same counts share their columns from n_alleles on (the
    // statistics and the exact test follow from the counts alone, but for
    // the Markov chain's p values, keyed by the site and population): each
    // counts' columns are written once and copied from where they lie.
    CountsMemo<TextSpan> repeated;
    for (std::size_t s = 0; s < sites.count; ++s) {
        const std::size_t siteRoom = siteColumnsRoom(sites, s);
        for (std::size_t p = 0; p < nPops; ++p) {
            const PopSiteStats& st = stats.popAt(s)[p];
            if (st.n == 0.0) continue;  // not genotyped here
            const GenotypeCounts& c = stats.countsAt(s)[p];
            const PopulationInfo& population = (*populations_)[p];
            // The site, 15 counts and 16 numbers; the population's label,
            // the symbols and tabs.
            FieldCursor row(text, 40, siteRoom + population.label.size() + 128);
            putSiteColumns(row, sites, s);
            const auto genotyped = static_cast<std::uint64_t>(st.n);
            row.ch('\t').text(population.label).ch('\t').integer(static_cast<std::int64_t>(genotyped), 0);
            row.ch('\t').integer(static_cast<std::int64_t>(population.individuals - genotyped), 0);
            const HweExactResult* test = stats.exact.empty() ? nullptr : &stats.exact[s * nPops + p];
            if (test != nullptr && test->method != HweMethod::kExact) {
                putCountColumns(row, st, c, test);
                continue;
            }
            if (const TextSpan* earlier = repeated.find(c)) {
                row.earlier(*earlier);
                continue;
            }
            const std::size_t start = row.position();
            putCountColumns(row, st, c, test);
            repeated.add(c, {start, row.position() - start});
        }
    }
}

}  // namespace nuvex
