#include "report/tables/population_table.h"

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "report/tables/allele_columns.h"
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
    const std::vector<std::uint8_t>& codes;  // of the site's allele indices; empty without variants
    const SiteGenotypes& genotypes;          // of those indices

    std::size_t at() const { return s * stats.nPopulations + p; }
    const PopSiteStats& st() const { return stats.pop[at()]; }
    const GenotypeCounts& counts() const { return stats.counts[at()]; }
    const HweExactResult& test() const { return stats.exact[at()]; }
    bool tested() const { return !stats.exact.empty(); }
};

// The columns that name the population at the site.
constexpr auto kPopulationColumns = std::make_tuple(
    TableColumn{"pop", [](auto& f, const PopulationRow& r) { f.text(r.population.label); }},
    TableColumn{"n", [](auto& f, const PopulationRow& r) { f.integer(static_cast<std::int64_t>(r.st().n), 0); }},
    TableColumn{"n_missing", [](auto& f, const PopulationRow& r) {
                    f.integer(static_cast<std::int64_t>(r.population.individuals - static_cast<std::uint64_t>(r.st().n)), 0);
                }});

// The columns that follow from the counts and the exact test: the number of
// allele states, those by base (NA for a record read by index, whose allele
// states are not its bases), then the rest; those with an NA hold it when
// the exact tests were left out.
constexpr auto kStateColumns =
    std::make_tuple(TableColumn{"n_alleles", [](auto& f, const PopulationRow& r) { f.integer(alleleStatesOf(r.st()), 0); }});
// The frequencies by base: written by hand (freqText), so that the allele
// columns can copy their text.
constexpr auto kFreqColumns =
    std::make_tuple(TableColumn{"freq_a", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().freq[1]); }},
                    TableColumn{"freq_c", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().freq[2]); }},
                    TableColumn{"freq_g", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().freq[3]); }},
                    TableColumn{"freq_t", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().freq[4]); }},
                    TableColumn{"freq_gap", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().freq[5]); }});
constexpr auto kGenotypesColumns = std::make_tuple(TableColumn{"genotypes", [](auto& f, const PopulationRow& r) {
                                                                   auto& t = compound(f);
                                                                   bool first = true;
                                                                   for (int k = 1; k <= kSymbolCount; ++k) {
                                                                       const std::uint32_t n =
                                                                           r.counts()[static_cast<std::size_t>(k)];
                                                                       if (n == 0) continue;
                                                                       if (!first) t.ch(',');
                                                                       first = false;
                                                                       t.ch(kGenotypeCodes[k].symbol).ch(':').integer(n, 0);
                                                                   }
                                                               }});
constexpr std::size_t kBaseColumnCount = columnCount(kFreqColumns) + columnCount(kGenotypesColumns);
constexpr auto kCountColumns = std::make_tuple(
    // A count of individuals, whole however large.
    TableColumn{"n_het", [](auto& f, const PopulationRow& r) { f.integer(static_cast<std::int64_t>(r.st().hetCount), 0); }},
    TableColumn{"e_het", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().expectedHet); }},
    TableColumn{"ho", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().ho); }},
    TableColumn{"hs", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().hs); }},
    TableColumn{"fis", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().fis); }},
    TableColumn{"chi2", [](auto& f, const PopulationRow& r) { tableValue(f, r.st().chi2); }},
    TableColumn{"p_chi2", [](auto& f, const PopulationRow& r) { tableValue(f, r.stats.pChi2[r.at()]); }},
    TableColumn{"p_exact", [](auto& f, const PopulationRow& r) { tableValue(f, r.test().pExact); }, "NA"},
    TableColumn{"p_midp", [](auto& f, const PopulationRow& r) { tableValue(f, r.test().pMidp); }, "NA"},
    TableColumn{"p_deficit", [](auto& f, const PopulationRow& r) { tableValue(f, r.test().pDeficit); }, "NA"},
    TableColumn{"p_excess", [](auto& f, const PopulationRow& r) { tableValue(f, r.test().pExcess); }, "NA"},
    TableColumn{"p_method",
                [](auto& f, const PopulationRow& r) { f.text(r.test().method == HweMethod::kExact ? "exact" : "mc"); }, "NA"},
    TableColumn{"p_se", [](auto& f, const PopulationRow& r) { tableValue(f, r.test().pSe); }, "NA"},
    TableColumn{"mlog10_p_exact", [](auto& f, const PopulationRow& r) { tableValue(f, r.test().mlog10PExact); }, "NA"});

// The columns from n_alleles on as a row wrote them, and where in them
// each allele state's frequency lies (from their start; none for a record
// read by index, whose by-base columns are NA).
struct CountsText {
    TextSpan span;
    bool freqs = false;
    std::array<std::uint16_t, kAlleleCount + 1> freqAt{}, freqEnd{};
};

// A row's allele columns: its frequencies copied from its by-base columns,
// which begin at `countsAt` in the buffer, where it has them.
struct AlleleRow {
    const PopulationRow& r;
    const CountsText& counts;  // freqs false for the columns kept typed
    std::size_t countsAt;
};

// A variant's columns by allele index, last.
constexpr auto kAlleleColumns = std::make_tuple(
    TableColumn{"allele_freqs",
                [](auto& f, const AlleleRow& a) {
                    putAlleleFreqs(compound(f), a.r.codes, [&](auto& g, std::uint8_t u) {
                        if constexpr (std::is_same_v<decltype(g), FieldCursor&>) {
                            if (a.counts.freqs) {
                                g.earlier({a.countsAt + a.counts.freqAt[u],
                                           static_cast<std::size_t>(a.counts.freqEnd[u] - a.counts.freqAt[u])});
                                return;
                            }
                        }
                        tableValue(g, a.r.st().freq[u]);
                    });
                }},
    TableColumn{"genotype_counts",
                [](auto& f, const AlleleRow& a) { putGenotypeCounts(compound(f), a.r.genotypes, a.r.counts()); }});

// Each by-base column's NA, for a record read by index.
const std::string kBaseColumnsNa = [] {
    std::string na;
    for (std::size_t k = 0; k < kBaseColumnCount; ++k) na += "\tNA";
    return na;
}();

// Writes the columns from n_alleles on.
CountsText writeCounts(FieldCursor& row, const PopulationRow& r, bool byIndex) {
    CountsText made;
    const std::size_t start = row.position();
    putColumns(row, kStateColumns, r);
    if (byIndex) {
        row.text(kBaseColumnsNa);
    } else {
        made.freqs = true;
        for (int u = 1; u <= kAlleleCount; ++u) {
            row.ch('\t');
            made.freqAt[static_cast<std::size_t>(u)] = static_cast<std::uint16_t>(row.position() - start);
            tableValue(row, r.st().freq[u]);
            made.freqEnd[static_cast<std::size_t>(u)] = static_cast<std::uint16_t>(row.position() - start);
        }
        putColumns(row, kGenotypesColumns, r);
    }
    putColumns(row, kCountColumns, r, !r.tested());
    made.span = {start, row.position() - start};
    return made;
}

std::string populationHeader(bool variants) {
    return tableHeader(variants, columnNames(kPopulationColumns) + columnNames(kStateColumns) + columnNames(kFreqColumns) +
                                     columnNames(kGenotypesColumns) + columnNames(kCountColumns) +
                                     (variants ? columnNames(kAlleleColumns) : std::string()));
}

}  // namespace

void PopulationTableSink::begin(const RunInfo& info) {
    populations_ = info.populations;
    writeHeader(populationHeader(info.variants));
}

void PopulationTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    const BlockStats& stats = *block.stats;
    // Rows with the same counts share their columns from n_alleles on (the
    // statistics and the exact test follow from the counts alone, but for
    // the Markov chain's p values, keyed by the site and population): each
    // counts' columns are written once and copied from where they lie.
    CountsMemo<CountsText> repeated;
    // The allele columns the same way, by the counts and the site's allele
    // order (in place of the missing count, which they do not depend on).
    CountsMemo<TextSpan> repeatedAlleles;
    std::vector<std::uint8_t> codes;
    SiteGenotypes genotypes;
    for (std::size_t s = 0; s < sites.count; ++s) {
        const std::size_t siteRoom = siteColumnsRoom(sites, s);
        siteAlleleCodes(sites, s, codes);
        siteGenotypes(codes, genotypes);
        const std::uint32_t codesKey = alleleCodesKey(codes);
        const bool byIndex = !sites.variants.empty() && sites.variants[s].byIndex;
        bool first = true;
        for (std::size_t p = 0; p < stats.nPopulations; ++p) {
            const PopulationRow r{stats, (*populations_)[p], s, p, codes, genotypes};
            if (r.st().n == 0.0) continue;  // not genotyped here
            if (first) text.mark(s);        // where the site's rows begin
            first = false;
            // The site, the columns, the genotypes' 15 counts, the allele
            // columns; the population's label, the symbols and tabs.
            FieldCursor row(text,
                            1 + columnCount(kPopulationColumns) + columnCount(kStateColumns) + kBaseColumnCount +
                                columnCount(kCountColumns) + kSymbolCount + alleleFieldsRoom(codes),
                            siteRoom + r.population.label.size() + 3 * kSymbolCount + 32 + kBaseColumnsNa.size() +
                                alleleLiteralRoom(codes));
            putSiteColumns(row, sites, s);
            putColumns(row, kPopulationColumns, r);
            // A record read by index is never the same as another: its
            // by-base columns are NA, so it takes no part in the memo.
            const bool chain = r.tested() && r.test().method != HweMethod::kExact;
            // The columns do not depend on the missing calls: the key leaves
            // them out, and holds the allele order in their place for the
            // allele columns.
            GenotypeCounts key = r.counts();
            key[0] = 0;
            const std::size_t countsAt = row.position();
            const CountsText* earlier = chain || byIndex ? nullptr : repeated.find(key);
            CountsText made;
            if (earlier != nullptr) {
                row.earlier(earlier->span);
            } else {
                made = writeCounts(row, r, byIndex);
                if (!chain && !byIndex) repeated.add(key, made);
            }
            if (!codes.empty()) {
                key[0] = codesKey;
                // Counts met for the first time have no allele columns yet.
                const TextSpan* same = codesKey != 0 && earlier != nullptr ? repeatedAlleles.find(key) : nullptr;
                if (same != nullptr) {
                    row.earlier(*same);
                } else {
                    const std::size_t start = row.position();
                    putColumns(row, kAlleleColumns, AlleleRow{r, earlier != nullptr ? *earlier : made, countsAt});
                    if (codesKey != 0) repeatedAlleles.add(key, {start, row.position() - start});
                }
            }
            row.ch('\n');
        }
    }
}

void PopulationColumnsSink::begin(const RunInfo& info) {
    populations_ = info.populations;
    nameColumns(populationHeader(info.variants));
    kept().label("pop", *info.populations);
}

void PopulationColumnsSink::formatColumns(const AnalysedBlock& block, ColumnSet& out) const {
    const SiteBlock& sites = *block.sites;
    const BlockStats& stats = *block.stats;
    const CountsText typed;  // no text to copy the frequencies from
    std::vector<std::uint8_t> codes;
    SiteGenotypes genotypes;
    for (std::size_t s = 0; s < sites.count; ++s) {
        siteAlleleCodes(sites, s, codes);
        siteGenotypes(codes, genotypes);
        const bool byIndex = !sites.variants.empty() && sites.variants[s].byIndex;
        for (std::size_t p = 0; p < stats.nPopulations; ++p) {
            const PopulationRow r{stats, (*populations_)[p], s, p, codes, genotypes};
            if (r.st().n == 0.0) continue;  // not genotyped here
            std::size_t k = storeSiteColumns(out, sites, s);
            k = storeColumns(out, k, kPopulationColumns, r);
            k = storeColumns(out, k, kStateColumns, r);
            if (byIndex) {
                for (std::size_t j = 0; j < kBaseColumnCount; ++j) out.columns[k++].addNa();
            } else {
                k = storeColumns(out, k, kFreqColumns, r);
                k = storeColumns(out, k, kGenotypesColumns, r);
            }
            k = storeColumns(out, k, kCountColumns, r, !r.tested());
            if (!codes.empty()) storeColumns(out, k, kAlleleColumns, AlleleRow{r, typed, 0});
        }
    }
}

}  // namespace nuvex
