/*
 * Writes genotype counts as text: the title, basis and population lines, then a row per site, then
 * an end line. begin sets the number of populations by which format sizes and indexes its counts.
 * format fills a text buffer; write passes it to TableSink and adds up the sites, the total that
 * finish puts in the end line.
 */
#include "report/counts/counts_sink.h"

#include <string>
#include <vector>

#include "format/field_cursor.h"
#include "input/counts/counts_layout.h"
#include "report/tables/table_fields.h"

namespace nuvex {

std::string countsHeader(const RunInfo& info) {
    std::string header(kCountsMagic);
    header += '\t' + std::to_string(kCountsVersion) + '\n';
    std::string_view title = info.title;
    // The title's own line end is dropped, since the header adds one after the escaped text.
    if (!title.empty() && title.back() == '\n') title.remove_suffix(1);
    header += std::string(kCountsTitle) + '\t' + escapeCountsText(title) + '\n';
    header += countsBasisLines(info.basis);
    const std::vector<PopulationInfo>& populations = *info.populations;
    for (std::size_t p = 0; p < populations.size(); ++p) {
        // Populations are numbered from 1 in the file, though indexed from 0 here.
        header += std::string(kCountsPopulation) + '\t' + std::to_string(p + 1) + '\t' +
                  escapeCountsText(populations[p].label) + '\t' + std::to_string(populations[p].individuals) + '\n';
    }
    header += countsColumns(info.variants, populations.size());
    return header;
}

void CountsSink::begin(const RunInfo& info) {
    nPopulations_ = info.populations->size();
    writeHeader(countsHeader(info));
}

bool CountsSink::write(const AnalysedBlock& block, const TextBuffer& text) {
    rows_ += block.sites->count;
    return TableSink::write(block, text);
}

bool CountsSink::finish() {
    // The end line, which a file cut short at a line end lacks; written
    // only after every row was.
    const bool ok = TableSink::finish();
    return ok && out_.write(countsEndLine(rows_));
}

void CountsSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const SiteBlock& sites = *block.sites;
    const Tally& tally = *sites.tally;
    // The block's counts, population by population.
    std::vector<GenotypeCounts> counts(nPopulations_ * sites.count);
    for (std::size_t p = 0; p < nPopulations_; ++p) {
        // Each population fills a run of sites.count entries: with 100 sites, population 2 starts
        // at 200 and its site 5 is at 205, the index the rows below read.
        tally.populations[p].blockCounts(sites.firstInTally, sites.count, counts.data() + p * sites.count);
    }
    for (std::size_t s = 0; s < sites.count; ++s) {
        {
            FieldCursor row(text, 1, siteColumnsRoom(sites, s));
            putSiteColumns(row, sites, s);
        }
        for (std::size_t p = 0; p < nPopulations_; ++p) {
            const GenotypeCounts& c = counts[p * sites.count + s];
            // At most 15 symbols with a count each, and the missing count.
            FieldCursor cell(text, kSymbolCount + 1, 3 * kSymbolCount + 3);
            cell.ch('\t');
            bool any = false;
            // Entry 0 is no symbol's count, so the loop starts at 1.
            for (int k = 1; k <= kSymbolCount; ++k) {
                const std::uint32_t n = c[static_cast<std::size_t>(k)];
                if (n == 0) continue;
                if (any) cell.ch(',');
                cell.ch(kGenotypeCodes[static_cast<std::size_t>(k)].symbol).ch(':').integer(n, 0);
                any = true;
            }
            // A population with no genotype at the site gets a dot, so the field is never empty.
            if (!any) cell.ch('.');
            const std::uint64_t individuals = tally.populations[p].individuals();
            // The missing count is derived, not tallied: 50 individuals with 47 genotyped give 3.
            cell.ch('\t').integer(static_cast<std::int64_t>(individuals - genotypedOf(c)), 0);
        }
        text.append('\n');
    }
}

}  // namespace nuvex
