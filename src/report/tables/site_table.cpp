#include "report/tables/site_table.h"

#include <tuple>
#include <vector>

#include "report/tables/allele_columns.h"
#include "report/tables/table_fields.h"

namespace nuvex {

namespace {

// One row: site s of the block.
struct SiteRow {
    const BlockStats& stats;
    std::size_t s;
    const std::vector<std::uint8_t>& codes;  // of the site's allele indices; empty without variants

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
constexpr auto kColumns = std::make_tuple(
    TableColumn{"n_pops", [](FieldCursor& f, const SiteRow& r) { f.integer(static_cast<std::int64_t>(r.pool().r), 0); }},
    TableColumn{"n", [](FieldCursor& f, const SiteRow& r) { f.integer(static_cast<std::int64_t>(r.pool().totalN), 0); }},
    TableColumn{"n_alleles",
                [](FieldCursor& f, const SiteRow& r) {
                    int alleles = 0;
                    for (int u = 1; u <= kAlleleCount; ++u) alleles += r.stats.alleles[r.s][u].pbar > 0.0 ? 1 : 0;
                    f.integer(alleles, 0);
                }},
    TableColumn{"fis", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().fis); }, "NA"},
    TableColumn{"f", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().f); }, "NA"},
    TableColumn{"fst", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().fst()); }, "NA"},
    TableColumn{"ho", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().hoW); }, "NA"},
    TableColumn{"hs", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().hs); }, "NA"},
    TableColumn{"hs_within", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.site().hsW); }, "NA"},
    TableColumn{"wc_a", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().a); }, "NA"},
    TableColumn{"wc_b", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().b); }, "NA"},
    TableColumn{"wc_c", [](FieldCursor& f, const SiteRow& r) { tableValue(f, r.components().c); }, "NA"},
    // Fisher's combination of the exact tests of the populations with at
    // least two allele states, from their -log10 p so that tiny p values add
    // (a chain's row as (r + 1) / (steps + 1)); NA without the tests.
    TableColumn{"p_exact_combined",  // NaN where no population was tested
                [](FieldCursor& f, const SiteRow& r) { r.combined() ? tableValue(f, r.combined()->p) : f.text("NA"); }, "NA"},
    TableColumn{"n_pops_tested",
                [](FieldCursor& f, const SiteRow& r) { r.combined() ? f.integer(r.combined()->nTested, 0) : f.text("NA"); },
                "0"},
    // Its -log10, finite where p_exact_combined underflows.
    TableColumn{"mlog10_p_combined",
                [](FieldCursor& f, const SiteRow& r) { r.combined() ? tableValue(f, r.combined()->mlog10P) : f.text("NA"); },
                "NA"});

// A variant's pooled frequencies by allele index, last; NA at a site
// genotyped nowhere.
constexpr auto kAlleleColumns = std::make_tuple(TableColumn{"allele_freqs",
                                                            [](FieldCursor& f, const SiteRow& r) {
                                                                putAlleleFreqs(f, r.codes, [&](FieldCursor& g, std::uint8_t u) {
                                                                    tableValue(g, r.stats.alleles[r.s][u].pbar);
                                                                });
                                                            },
                                                            "NA"});

}  // namespace

void SiteTableSink::begin(const RunInfo& info) {
    writeHeader(
        tableHeader(info.variants, columnNames(kColumns) + (info.variants ? columnNames(kAlleleColumns) : std::string())));
}

void SiteTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    std::vector<std::uint8_t> codes;
    for (std::size_t s = 0; s < sites.count; ++s) {
        siteAlleleCodes(sites, s, codes);
        const SiteRow r{*block.stats, s, codes};
        // A field for the label and each column, a tab before each column.
        text.mark(s);
        FieldCursor row(text, 1 + columnCount(kColumns) + alleleFieldsRoom(codes),
                        siteColumnsRoom(sites, s) + columnCount(kColumns) + 2 + alleleLiteralRoom(codes));
        putSiteColumns(row, sites, s);
        putColumns(row, kColumns, r, !r.genotyped());
        if (!codes.empty()) putColumns(row, kAlleleColumns, r, !r.genotyped());
        row.ch('\n');
    }
}

}  // namespace nuvex
