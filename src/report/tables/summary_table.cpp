/*
 * Gathers the analysed blocks in an accumulator and makes the whole table when the run finishes,
 * since its rows summarise all the sites. One list of columns gives both the header and the
 * fields, so text and typed columns keep the same order. begin must come before the first write,
 * as it creates the accumulator, and finish either writes the text or fills the kept columns.
 */
#include "report/tables/summary_table.h"

#include "format/text_buffer.h"
#include "report/tables/table_fields.h"

namespace nuvex {

namespace {

// One row: a population's summary, or the pooled one, with the settings of
// the intervals that every row ends with.
struct SummaryLine {
    // Both members are references, so a line must not outlive the summary it was made from.
    const SummaryRow& r;
    // Source of the bootstrap, block and seed fields, which are therefore the same in each row.
    const PopulationSummary& s;
};

// A count of the exact tests, NA without them.
template <typename Row>
Row& testCount(Row& f, const SummaryLine& l, std::uint64_t value) {
    // countNa rather than tableNa keeps a typed column one of integers even when all its rows are
    // NA.
    return l.r.tested ? f.integer(static_cast<std::int64_t>(value), 0) : countNa(f);
}

// The columns after pop, the row's label.
constexpr auto kColumns = std::make_tuple(
    TableColumn{"n_individuals",
                [](auto& f, const SummaryLine& l) { f.integer(static_cast<std::int64_t>(l.r.nIndividuals), 0); }},
    TableColumn{"n_sites", [](auto& f, const SummaryLine& l) { f.integer(static_cast<std::int64_t>(l.r.nSites), 0); }},
    TableColumn{"n_polymorphic",
                [](auto& f, const SummaryLine& l) { f.integer(static_cast<std::int64_t>(l.r.nPolymorphic), 0); }},
    TableColumn{"mean_n", [](auto& f, const SummaryLine& l) { tableValue(f, l.r.meanN); }},
    TableColumn{"ho", [](auto& f, const SummaryLine& l) { tableValue(f, l.r.ho); }},
    TableColumn{"hs", [](auto& f, const SummaryLine& l) { tableValue(f, l.r.hs); }},
    TableColumn{"fis", [](auto& f, const SummaryLine& l) { tableValue(f, l.r.fis); }},
    TableColumn{"fis_lo", [](auto& f, const SummaryLine& l) { intervalBound(f, l.r.fisInterval, &PercentileInterval::lo); }},
    TableColumn{"fis_hi", [](auto& f, const SummaryLine& l) { intervalBound(f, l.r.fisInterval, &PercentileInterval::hi); }},
    TableColumn{"n_tested", [](auto& f, const SummaryLine& l) { testCount(f, l, l.r.nTested); }},
    TableColumn{"n_p05", [](auto& f, const SummaryLine& l) { testCount(f, l, l.r.nP05); }},
    TableColumn{"n_bonferroni", [](auto& f, const SummaryLine& l) { testCount(f, l, l.r.nBonferroni); }},
    TableColumn{"n_fdr05", [](auto& f, const SummaryLine& l) { testCount(f, l, l.r.nFdr05); }},
    TableColumn{"mlog10_p_global",
                [](auto& f, const SummaryLine& l) { l.r.tested ? tableValue(f, l.r.mlog10Global) : tableNa(f); }},
    TableColumn{"mlog10_p_deficit",
                [](auto& f, const SummaryLine& l) { l.r.tested ? tableValue(f, l.r.mlog10Deficit) : tableNa(f); }},
    TableColumn{"mlog10_p_excess",
                [](auto& f, const SummaryLine& l) { l.r.tested ? tableValue(f, l.r.mlog10Excess) : tableNa(f); }},
    TableColumn{"f", [](auto& f, const SummaryLine& l) { tableValue(f, l.r.f); }},
    TableColumn{"f_lo", [](auto& f, const SummaryLine& l) { intervalBound(f, l.r.fInterval, &PercentileInterval::lo); }},
    TableColumn{"f_hi", [](auto& f, const SummaryLine& l) { intervalBound(f, l.r.fInterval, &PercentileInterval::hi); }},
    // Fst is the pooled row's alone.
    TableColumn{"fst", [](auto& f, const SummaryLine& l) { l.r.pooled ? tableValue(f, l.r.fst) : tableNa(f); }},
    TableColumn{
        "fst_lo",
        [](auto& f,
           const SummaryLine& l) { l.r.pooled ? intervalBound(f, l.r.fstInterval, &PercentileInterval::lo) : tableNa(f); }},
    TableColumn{
        "fst_hi",
        [](auto& f,
           const SummaryLine& l) { l.r.pooled ? intervalBound(f, l.r.fstInterval, &PercentileInterval::hi) : tableNa(f); }},
    TableColumn{"bootstrap", [](auto& f, const SummaryLine& l) { f.integer(static_cast<std::int64_t>(l.s.replicates), 0); }},
    TableColumn{"block", [](auto& f, const SummaryLine& l) { f.integer(static_cast<std::int64_t>(l.s.sitesPerBlock), 0); }},
    TableColumn{"seed", [](auto& f, const SummaryLine& l) { f.text(seedText(l.s.seed)); }});

}  // namespace

// Fills a template from its right end, four bits a digit, so leading zeros stay and the length is
// fixed. A seed of 0x1f writes f, then 1, then fourteen zeros: 0x0000_0000_0000_001f.
std::string seedText(std::uint64_t seed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[] = "0x0000_0000_0000_0000";
    // sizeof counts the terminating null too: 22 - 2 is index 20, the last of 21 characters.
    char* at = text + sizeof text - 2;  // the last digit
    for (int digit = 0; digit < 16; ++digit, seed >>= 4) {
        // After each four digits the cursor rests on a separator, which must be stepped over to
        // survive.
        if (*at == '_') --at;
        *at-- = kDigits[seed & 0xf];
    }
    return text;
}

// The header has no tab after its last name, and putColumns puts a tab before each field, so the
// label starts the line bare.
void putSummaryTable(const PopulationSummary& summary, TextBuffer& text) {
    text.append(std::string("pop") + columnNames(kColumns) + "\n");
    for (const SummaryRow& r : summary.rows) {
        // Each column a field, and a tab, NA and the seed's 21 characters.
        FieldCursor row(text, columnCount(kColumns), r.label.size() + 3 * columnCount(kColumns) + 32);
        row.text(r.label);
        putColumns(row, kColumns, SummaryLine{r, summary});
        row.ch('\n');
    }
}

// Adds a single block holding all the rows, however many blocks the run had.
void storeSummaryTable(const PopulationSummary& summary, KeptColumns& out) {
    out.name(std::string("pop") + columnNames(kColumns));
    ColumnSet& rows = out.blocks.emplace_back();
    // The names must be set first, as their number sizes the block.
    rows.reset(out.names.size());
    for (const SummaryRow& r : summary.rows) {
        // The label takes column 0, so the listed columns start at 1, matching the header's order.
        rows.columns[0].addText(r.label);
        storeColumns(rows, 1, kColumns, SummaryLine{r, summary});
    }
}

// The thread count and progress are kept for finish, where the result is computed. emplace drops
// any earlier sums, so a new run starts from nothing.
void SummaryTableSink::begin(const RunInfo& info) {
    threads_ = info.threads;
    progress_ = info.progress;
    sums_.emplace(*info.populations, options_);
}

// The text goes unused because format adds none to it; nothing is output here, so there is no
// failure to report.
bool SummaryTableSink::write(const AnalysedBlock& block, const TextBuffer&) {
    sums_->add(*block.stats, block.first);
    return true;
}

// The notes come with the result, so notes() is empty until this has run.
bool SummaryTableSink::finish() {
    const PopulationSummary summary = sums_->result(threads_, progress_);
    notes_ = summary.notes;
    // Each constructor sets one destination and leaves the other null, so out_ may be used only
    // past this return.
    if (columns_ != nullptr) {
        storeSummaryTable(summary, *columns_);
        return true;
    }
    TextBuffer text(1 << 12);
    putSummaryTable(summary, text);
    return out_->write(text.text());
}

}  // namespace nuvex
