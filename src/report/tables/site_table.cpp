#include "report/tables/site_table.h"

#include <array>

#include "report/tables/table_fields.h"

namespace nuvex {

namespace {

// One row: site s of the block.
struct SiteRow {
    const BlockStats& stats;
    std::size_t s;

    const SitePooling& pool() const { return stats.pooling[s]; }
    const SiteStats& site() const { return stats.sites[s]; }
    const VarianceComponents& components() const { return stats.components[s]; }
    // The combination of the exact tests; null without them.
    const FisherCombination* combined() const { return stats.combined.empty() ? nullptr : &stats.combined[s]; }
    // Without a genotype anywhere nothing is estimable.
    bool genotyped() const { return pool().r != 0.0; }
};

// The columns after the site's own; those with an NA hold it at a site
// genotyped nowhere.
constexpr auto kColumns = std::to_array<TableColumn<SiteRow>>({
    {"n_pops", [](FieldCursor& f, const SiteRow& r) { f.integer(static_cast<std::int64_t>(r.pool().r), 0); }},
    {"n", [](FieldCursor& f, const SiteRow& r) { f.integer(static_cast<std::int64_t>(r.pool().totalN), 0); }},
    {"n_alleles",
     [](FieldCursor& f, const SiteRow& r) {
         int alleles = 0;
         for (int u = 1; u <= kAlleleCount; ++u) alleles += r.stats.alleles[r.s][u].pbar > 0.0 ? 1 : 0;
         f.integer(alleles, 0);
     }},
    {"fis", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().fis); }, "NA"},
    {"f", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().f); }, "NA"},
    {"fst", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().fst()); }, "NA"},
    {"ho", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().hoW); }, "NA"},
    {"hs", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().hs); }, "NA"},
    {"hs_within", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().hsW); }, "NA"},
    {"wc_a", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().a); }, "NA"},
    {"wc_b", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().b); }, "NA"},
    {"wc_c", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().c); }, "NA"},
    // Fisher's combination of the exact tests of the populations with at
    // least two allele states, from their -log10 p so that tiny p values add
    // (a chain's row as (r + 1) / (steps + 1)); NA without the tests.
    {"p_exact_combined",  // NaN where no population was tested
     [](FieldCursor& f, const SiteRow& r) { r.combined() ? tableValue(f, r.combined()->p) : f.text("NA"); }, "NA"},
    {"n_pops_tested",
     [](FieldCursor& f, const SiteRow& r) { r.combined() ? f.integer(r.combined()->nTested, 0) : f.text("NA"); },
     "0"},
    // Its -log10, finite where p_exact_combined underflows.
    {"mlog10_p_combined",
     [](FieldCursor& f, const SiteRow& r) { r.combined() ? tableValue(f, r.combined()->mlog10P) : f.text("NA"); },
     "NA"},
});

}  // namespace

void SiteTableSink::begin(const RunInfo& info) {
    writeHeader(tableHeader(info.variants, columnNames<SiteRow>(kColumns)));
}

void SiteTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    for (std::size_t s = 0; s < sites.count; ++s) {
        const SiteRow r{*block.stats, s};
        // A field for the label and each column, a tab before each column.
        FieldCursor row(text, 1 + kColumns.size(), siteColumnsRoom(sites, s) + kColumns.size() + 1);
        putSiteColumns(row, sites, s);
        putColumns<kColumns>(row, r, !r.genotyped());
        row.ch('\n');
    }
}

}  // namespace nuvex
