#include "report/tables/population_table.h"

#include <tuple>

#include "report/tables/table_fields.h"
#include "stats/counts_memo.h"

namespace nuvex {

namespace {

// One row: population p at site s of the block.
struct PopulationRow {
    const BlockStats& stats;
    const PopulationInfo& population;
    std::size_t s;
    std::size_t p;

    std::size_t at() const { return s * stats.nPopulations + p; }
    const PopSiteStats& st() const { return stats.pop[at()]; }
    const GenotypeCounts& counts() const { return stats.counts[at()]; }
    const HweExactResult& test() const { return stats.exact[at()]; }
    bool tested() const { return !stats.exact.empty(); }
};

// The columns that name the population at the site.
constexpr auto kPopulationColumns = std::make_tuple(
    TableColumn{"pop", [](FieldCursor& f, const PopulationRow& r) { f.text(r.population.label); }},
    TableColumn{"n", [](FieldCursor& f, const PopulationRow& r) { f.integer(static_cast<std::int64_t>(r.st().n), 0); }},
    TableColumn{"n_missing",
     [](FieldCursor& f, const PopulationRow& r) {
         f.integer(static_cast<std::int64_t>(r.population.individuals - static_cast<std::uint64_t>(r.st().n)), 0);
     }}
);

// The columns that follow from the counts and the exact test; those with an
// NA hold it when the exact tests were left out.
constexpr auto kCountColumns = std::make_tuple(
    TableColumn{"n_alleles", [](FieldCursor& f, const PopulationRow& r) { f.integer(alleleStatesOf(r.st()), 0); }},
    TableColumn{"freq_a", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().freq[1]); }},
    TableColumn{"freq_c", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().freq[2]); }},
    TableColumn{"freq_g", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().freq[3]); }},
    TableColumn{"freq_t", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().freq[4]); }},
    TableColumn{"freq_gap", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().freq[5]); }},
    TableColumn{"genotypes",
     [](FieldCursor& f, const PopulationRow& r) {
         bool first = true;
         for (int k = 1; k <= kSymbolCount; ++k) {
             const std::uint32_t n = r.counts()[static_cast<std::size_t>(k)];
             if (n == 0) continue;
             if (!first) f.ch(',');
             first = false;
             f.ch(kGenotypeCodes[k].symbol).ch(':').integer(n, 0);
         }
     }},
    TableColumn{"n_het", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().hetCount); }},
    TableColumn{"e_het", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().expectedHet); }},
    TableColumn{"ho", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().ho); }},
    TableColumn{"hs", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().hs); }},
    TableColumn{"fis", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().fis); }},
    TableColumn{"chi2", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.st().chi2); }},
    TableColumn{"p_chi2", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.stats.pChi2[r.at()]); }},
    TableColumn{"p_exact", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.test().pExact); }, "NA"},
    TableColumn{"p_midp", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.test().pMidp); }, "NA"},
    TableColumn{"p_deficit", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.test().pDeficit); }, "NA"},
    TableColumn{"p_excess", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.test().pExcess); }, "NA"},
    TableColumn{"p_method",
     [](FieldCursor& f, const PopulationRow& r) { f.text(r.test().method == HweMethod::kExact ? "exact" : "mc"); },
     "NA"},
    TableColumn{"p_se", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.test().pSe); }, "NA"},
    TableColumn{"mlog10_p_exact", [](FieldCursor& f, const PopulationRow& r) { tableValue(f, r.test().mlog10PExact); }, "NA"}
);

}  // namespace

void PopulationTableSink::begin(const RunInfo& info) {
    populations_ = info.populations;
    writeHeader(tableHeader(info.variants, columnNames(kPopulationColumns) +
                                               columnNames(kCountColumns)));
}

void PopulationTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    const BlockStats& stats = *block.stats;
    // Rows with the same counts share their columns from n_alleles on (the
    // statistics and the exact test follow from the counts alone, but for
    // the Markov chain's p values, keyed by the site and population): each
    // counts' columns are written once and copied from where they lie.
    CountsMemo<TextSpan> repeated;
    for (std::size_t s = 0; s < sites.count; ++s) {
        const std::size_t siteRoom = siteColumnsRoom(sites, s);
        bool first = true;
        for (std::size_t p = 0; p < stats.nPopulations; ++p) {
            const PopulationRow r{stats, (*populations_)[p], s, p};
            if (r.st().n == 0.0) continue;  // not genotyped here
            if (first) text.mark(s);  // where the site's rows begin
            first = false;
            // The site, the columns, the genotypes' 15 counts; the
            // population's label, the symbols and tabs.
            FieldCursor row(text, 1 + columnCount(kPopulationColumns) + columnCount(kCountColumns) + kSymbolCount,
                            siteRoom + r.population.label.size() + 3 * kSymbolCount + 32);
            putSiteColumns(row, sites, s);
            putColumns(row, kPopulationColumns, r);
            const bool chain = r.tested() && r.test().method != HweMethod::kExact;
            const TextSpan* earlier = chain ? nullptr : repeated.find(r.counts());
            if (earlier != nullptr) {
                row.earlier(*earlier);
                continue;
            }
            const std::size_t start = row.position();
            putColumns(row, kCountColumns, r, !r.tested());
            row.ch('\n');
            if (!chain) repeated.add(r.counts(), {start, row.position() - start});
        }
    }
}

}  // namespace nuvex
