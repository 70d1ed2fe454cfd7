#include "report/tables/site_table.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "report/tables/table_fields.h"
#include "stats/exact/hwe_exact.h"
#include "stats/variance_components.h"

namespace nuvex {

namespace {

// Fisher's combination of the exact tests of the populations with at least
// two allele states, from their -log10 p so that tiny p values add (a chain's
// row as (r + 1) / (steps + 1)): p_exact_combined, n_pops_tested and
// mlog10_p_combined, the -log10 of the combination that stays finite where
// p_exact_combined underflows. `lnP` is the caller's, kept from site to site.
void putCombinedTest(FieldCursor& row, const BlockStats& stats, std::size_t s, std::vector<double>& lnP) {
    if (stats.exact.empty()) {
        row.text("\tNA\tNA\tNA");
        return;
    }
    lnP.clear();
    for (std::size_t p = 0; p < stats.nPopulations; ++p) {
        const PopSiteStats& st = stats.popAt(s)[p];
        if (st.n == 0.0 || alleleStatesOf(st) < 2) continue;
        lnP.push_back(-stats.exact[s * stats.nPopulations + p].mlog10PExact * std::numbers::ln10);
    }
    const FisherCombination combined = fisherCombine(lnP);
    tableValue(row.ch('\t'), lnP.empty() ? std::nan("") : combined.p);
    row.ch('\t').integer(combined.nTested, 0);
    tableValue(row.ch('\t'), combined.mlog10P);
}

}  // namespace

void SiteTableSink::begin(const RunInfo& info) {
    std::string header(info.variants ? kVariantColumns : kSiteColumns);
    header += "\tn_pops\tn\tn_alleles\tfis\tf\tfst\tho\ths\ths_within\twc_a\twc_b\twc_c\tp_exact_combined\tn_pops_tested"
              "\tmlog10_p_combined\n";
    writeHeader(header);
}

void SiteTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    const BlockStats& stats = *block.stats;
    std::vector<double> lnP;
    for (std::size_t s = 0; s < sites.count; ++s) {
        const SitePooling& pool = stats.pooling[s];
        const SiteStats& site = stats.sites[s];
        FieldCursor row(text, 17, siteColumnsRoom(sites, s) + 32);
        putSiteColumns(row, sites, s);
        row.ch('\t').integer(static_cast<std::int64_t>(pool.r), 0);
        row.ch('\t').integer(static_cast<std::int64_t>(pool.totalN), 0);
        int alleles = 0;
        for (int u = 1; u <= kAlleleCount; ++u) alleles += stats.alleles[s][u].pbar > 0.0 ? 1 : 0;
        row.ch('\t').integer(alleles, 0);
        if (pool.r == 0.0) {
            row.text("\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\t0\tNA\n");  // no genotype at this site
            continue;
        }
        const VarianceComponents vc = computeVarianceComponents(stats, s);
        for (const double value : {site.fis, site.f, vc.fst(), site.hoW, site.ht, site.hsW, vc.a, vc.b, vc.c}) {
            tableValue(row.ch('\t'), value);
        }
        putCombinedTest(row, stats, s, lnP);
        row.ch('\n');
    }
}

}  // namespace nuvex
