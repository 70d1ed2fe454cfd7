#include "report/tables/summary_table.h"

#include "format/text_buffer.h"
#include "report/tables/table_fields.h"

namespace nuvex {

namespace {

void putInterval(FieldCursor& row, const std::optional<double>& estimate, const std::optional<PercentileInterval>& interval) {
    tableValue(row.ch('\t'), estimate);
    if (!interval) {
        row.text("\tNA\tNA");
        return;
    }
    tableValue(row.ch('\t'), interval->lo);
    tableValue(row.ch('\t'), interval->hi);
}

void putCount(FieldCursor& row, std::uint64_t value) { row.ch('\t').integer(static_cast<std::int64_t>(value), 0); }

void putRow(const SummaryRow& r, const std::string& settings, TextBuffer& text) {
    FieldCursor row(text, 24, r.label.size() + settings.size() + 64);
    row.text(r.label);
    for (const std::uint64_t count : {r.nIndividuals, r.nSites, r.nPolymorphic}) putCount(row, count);
    for (const std::optional<double>* value : {&r.meanN, &r.ho, &r.hs}) tableValue(row.ch('\t'), *value);
    putInterval(row, r.fis, r.fisInterval);
    if (r.tested) {
        for (const std::uint64_t count : {r.nTested, r.nP05, r.nBonferroni, r.nFdr05}) putCount(row, count);
        for (const std::optional<double>* value : {&r.mlog10Global, &r.mlog10Deficit, &r.mlog10Excess}) {
            tableValue(row.ch('\t'), *value);
        }
    } else {
        row.text("\tNA\tNA\tNA\tNA\tNA\tNA\tNA");
    }
    putInterval(row, r.f, r.fInterval);
    if (r.pooled) {
        putInterval(row, r.fst, r.fstInterval);
    } else {
        row.text("\tNA\tNA\tNA");
    }
    row.text(settings);
    row.ch('\n');
}

}  // namespace

std::string seedText(std::uint64_t seed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[] = "0x0000_0000_0000_0000";
    char* at = text + sizeof text - 2;  // the last digit
    for (int digit = 0; digit < 16; ++digit, seed >>= 4) {
        if (*at == '_') --at;
        *at-- = kDigits[seed & 0xf];
    }
    return text;
}

void putSummaryTable(const PopulationSummary& summary, TextBuffer& text) {
    text.append(kSummaryColumns);
    std::string settings;
    for (const std::string& field :
         {std::to_string(summary.replicates), std::to_string(summary.sitesPerBlock), seedText(summary.seed)}) {
        settings.append(1, '\t').append(field);
    }
    for (const SummaryRow& row : summary.rows) putRow(row, settings, text);
}

void SummaryTableSink::begin(const RunInfo& info) {
    threads_ = info.threads;
    progress_ = info.progress;
    sums_.emplace(*info.populations, options_);
}

bool SummaryTableSink::write(const AnalysedBlock& block, const TextBuffer&) {
    sums_->add(*block.stats, block.first);
    return true;
}

bool SummaryTableSink::finish() {
    TextBuffer text(1 << 12);
    const PopulationSummary summary = sums_->result(threads_, progress_);
    notes_ = summary.notes;
    putSummaryTable(summary, text);
    return out_.write(text.text());
}

}  // namespace nuvex
