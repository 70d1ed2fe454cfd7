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
    TableColumn{"n_pops", [](auto& f, const SiteRow& r) { f.integer(static_cast<std::int64_t>(r.pool().r), 0); }},
    TableColumn{"n", [](auto& f, const SiteRow& r) { f.integer(static_cast<std::int64_t>(r.pool().totalN), 0); }},
    TableColumn{"n_alleles",
                [](auto& f, const SiteRow& r) {
                    int alleles = 0;
                    for (int u = 1; u <= kAlleleCount; ++u) alleles += r.stats.alleles[r.s][u].pbar > 0.0 ? 1 : 0;
                    f.integer(alleles, 0);
                }},
    TableColumn{"fis", [](auto& f, const SiteRow& r) { tableValue(f, r.site().fis); }, "NA"},
    TableColumn{"f", [](auto& f, const SiteRow& r) { tableValue(f, r.site().f); }, "NA"},
    TableColumn{"fst", [](auto& f, const SiteRow& r) { tableValue(f, r.components().fst()); }, "NA"},
    TableColumn{"ho", [](auto& f, const SiteRow& r) { tableValue(f, r.site().hoW); }, "NA"},
    TableColumn{"hs", [](auto& f, const SiteRow& r) { tableValue(f, r.site().hs); }, "NA"},
    TableColumn{"hs_within", [](auto& f, const SiteRow& r) { tableValue(f, r.site().hsW); }, "NA"},
    TableColumn{"wc_a", [](auto& f, const SiteRow& r) { tableValue(f, r.components().a); }, "NA"},
    TableColumn{"wc_b", [](auto& f, const SiteRow& r) { tableValue(f, r.components().b); }, "NA"},
    TableColumn{"wc_c", [](auto& f, const SiteRow& r) { tableValue(f, r.components().c); }, "NA"},
    // Fisher's combination of the exact tests of the populations with at
    // least two allele states, from their -log10 p so that tiny p values add
    // (a chain's row as (r + 1) / (steps + 1)); NA without the tests.
    TableColumn{"p_exact_combined",  // NaN where no population was tested
                [](auto& f, const SiteRow& r) { r.combined() ? tableValue(f, r.combined()->p) : tableNa(f); }, "NA"},
    TableColumn{"n_pops_tested",
                [](auto& f, const SiteRow& r) { r.combined() ? f.integer(r.combined()->nTested, 0) : countNa(f); }, "0"},
    // Its -log10, finite where p_exact_combined underflows.
    TableColumn{"mlog10_p_combined",
                [](auto& f, const SiteRow& r) { r.combined() ? tableValue(f, r.combined()->mlog10P) : tableNa(f); }, "NA"});

// A variant's pooled frequencies by allele index, last; NA at a site
// genotyped nowhere.
constexpr auto kAlleleColumns = std::make_tuple(TableColumn{
    "allele_freqs",
    [](auto& f, const SiteRow& r) {
        putAlleleFreqs(compound(f), r.codes, [&](auto& g, std::uint8_t u) { tableValue(g, r.stats.alleles[r.s][u].pbar); });
    },
    "NA"});

std::string siteHeader(bool variants) {
    return tableHeader(variants, columnNames(kColumns) + (variants ? columnNames(kAlleleColumns) : std::string()));
}

}  // namespace

void SiteTableSink::begin(const RunInfo& info) { writeHeader(siteHeader(info.variants)); }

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

void SiteColumnsSink::begin(const RunInfo& info) { nameColumns(siteHeader(info.variants)); }

void SiteColumnsSink::formatColumns(const AnalysedBlock& block, ColumnSet& out) const {
    const SiteBlock& sites = *block.sites;
    std::vector<std::uint8_t> codes;
    for (std::size_t s = 0; s < sites.count; ++s) {
        siteAlleleCodes(sites, s, codes);
        const SiteRow r{*block.stats, s, codes};
        std::size_t k = storeSiteColumns(out, sites, s);
        k = storeColumns(out, k, kColumns, r, !r.genotyped());
        if (!codes.empty()) storeColumns(out, k, kAlleleColumns, r, !r.genotyped());
    }
}

}  // namespace nuvex
