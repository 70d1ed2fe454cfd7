/*
 * Ties the output rows to the factories that build their sinks, and answers from those rows what
 * the driver needs to know about names and options. A row is a constant object holding a factory
 * pointer; the factory takes a SinkContext, turns the request into the sink's own options where it
 * has some, and goes through made(), which returns the sink with its owner. outputRows() lists the
 * addresses of the rows, and a row is recognised by its address, not by its contents. The notes on
 * unused options set that full list against the rows a run writes. Apart from the list, built on
 * first use, no state is kept.
 */
#include "driver/output_rows.h"

#include "driver/run_request.h"
#include "report/annotate/annotated_vcf.h"
#include "report/annotate/failing_sites.h"
#include "report/counts/counts_sink.h"
#include "report/fixed/report_sink.h"
#include "report/tables/pairwise_table.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"
#include "report/tables/summary_table.h"

namespace nuvex {

namespace {

// Kind is named by the caller because it decides which sort of PipelineOutput is built: TallySink
// for the report, BlockSink for the other sinks. Args are deduced and forwarded to the sink's
// constructor.
template <class Sink, class Kind, class... Args>
MadeSink made(Args&&... args) {
    std::shared_ptr<Sink> sink = std::make_shared<Sink>(std::forward<Args>(args)...);
    // The output is built from a plain pointer to the base, while the shared_ptr becomes the void
    // owner. That owner still destroys a Sink, as the deleter was fixed by make_shared; it must be
    // kept for as long as the output is used.
    return {sink, PipelineOutput(static_cast<Kind*>(sink.get()))};
}

MadeSink makeReport(const SinkContext& c) { return made<ReportSink, TallySink>(c.text, c.time); }
MadeSink makePopulationTable(const SinkContext& c) { return made<PopulationTableSink, BlockSink>(c.text, c.rows); }
MadeSink makeSiteTable(const SinkContext& c) { return made<SiteTableSink, BlockSink>(c.text, c.rows); }
MadeSink makeCounts(const SinkContext& c) { return made<CountsSink, BlockSink>(c.text); }

MadeSink makeSummary(const SinkContext& c) {
    return made<SummaryTableSink, BlockSink>(c.text, summaryOptions(c.request, c.exactTests));
}

MadeSink makePairwise(const SinkContext& c) { return made<PairwiseTableSink, BlockSink>(c.text, pairwiseOptions(c.request)); }

// The mid-p choice travels only with a threshold: without --hwe the result is empty, whatever
// hweMidp holds.
std::optional<HweFilter> hweFilter(const RunRequest& request) {
    if (!request.hwe) return std::nullopt;
    return HweFilter{*request.hwe, request.hweMidp};
}

// The annotated file's name asks for BCF.
bool namesBcf(std::string_view name) { return name.size() > 4 && name.ends_with(".bcf"); }

MadeSink makeAnnotated(const SinkContext& c) {
    AnnotateOptions options;
    options.command = c.request.commandLine;
    options.suffixed = c.request.popmap.has_value();
    options.filter = hweFilter(c.request);
    const std::string* name = c.request.output(kAnnotatedOutput);
    // A null name, or "-" for standard output, gives VCF; only a name such as "out.bcf" turns BCF
    // on.
    options.bcf = name != nullptr && namesBcf(*name);
    return made<AnnotatedVcfSink, BlockSink>(c.text, std::move(options));
}

MadeSink makeFailing(const SinkContext& c) {
    // This sink takes a filter by value, so a request without --hwe falls back to a
    // default-constructed one, where makeAnnotated passes the empty optional on.
    return made<FailingSitesSink, BlockSink>(c.text, hweFilter(c.request).value_or(HweFilter{}));
}

}  // namespace

// Works on a copy of the request's summary options; exactTests is overwritten with what the run
// really computes, whatever the copy held.
SummaryOptions summaryOptions(const RunRequest& request, bool exactTests) {
    SummaryOptions options = request.summary;
    options.exactTests = exactTests;
    return options;
}

PairwiseOptions pairwiseOptions(const RunRequest& request) {
    PairwiseOptions options;
    // The replicate count serves here only as a switch: 200 and 1000 give the same options, and 0
    // leaves the intervals out. The block size is passed on as it is.
    options.intervals = request.summary.bootstrap > 0;
    options.block = request.summary.block;
    return options;
}

// Designated initialisers must follow the order of the members in OutputRow, so the resampling
// flags, where a row sets them, come before make; a row that omits them gets false.
const OutputRow kReportOutput = {
    .options = "-o,--report",
    .option = "-o",
    .help = "Write the fixed-layout report to FILE (- for standard output)",
    .called = "report file",
    .compressible = true,
    .indexable = false,
    .printsExact = false,
    .byDefault = true,
    .make = makeReport,
};

const OutputRow kPopulationTableOutput = {
    .options = "-t,--table",
    .option = "-t",
    .help = "Write the population table (tab-separated) to FILE",
    .called = "population table",
    .compressible = true,
    .indexable = true,
    .printsExact = true,
    .byDefault = false,
    .make = makePopulationTable,
};

const OutputRow kSiteTableOutput = {
    .options = "-s,--site-table",
    .option = "-s",
    .help = "Write the site table (tab-separated) to FILE",
    .called = "site table",
    .compressible = true,
    .indexable = true,
    .printsExact = true,
    .byDefault = false,
    .make = makeSiteTable,
};

const OutputRow kSummaryOutput = {
    .options = "--summary",
    .option = "--summary",
    .help =
        "Write the population summary (tab-separated) to FILE: per population and over all, "
        "estimates with bootstrap intervals and counts of tests rejected",
    .called = "population summary",
    .compressible = true,
    .indexable = false,
    .printsExact = true,
    .byDefault = false,
    .bootstraps = true,
    .make = makeSummary,
};

const OutputRow kCountsOutput = {
    .options = "--counts",
    .option = "--counts",
    .help =
        "Write the genotype counts to FILE (bgzip-compressed when it ends in .gz), for a later run to read "
        "as its input",
    .called = "counts file",
    .compressible = true,
    .indexable = false,
    .printsExact = false,
    .byDefault = false,
    .make = makeCounts,
};

const OutputRow kPairwiseOutput = {
    .options = "--pairwise",
    .option = "--pairwise",
    .help =
        "Write Fst between every pair of populations (tab-separated) to FILE: Weir & Cockerham's and "
        "Hudson's, with block jackknife intervals over --block sites",
    .called = "pairwise table",
    .compressible = true,
    .indexable = false,
    .printsExact = false,
    .byDefault = false,
    .jackknifes = true,
    .make = makePairwise,
};

const OutputRow kAnnotatedOutput = {
    .options = "--annotate",
    .option = "--annotate",
    .help =
        "VCF/BCF inputs: write the records read to FILE (.vcf, .vcf.gz, .bcf; - for VCF on standard output) with INFO tags "
        "of each population's Hardy-Weinberg test, Fis and genotyped individuals and of the site's Fst; with "
        "--hwe only the records passing it",
    .called = "annotated VCF",
    .compressible = true,
    .indexable = true,
    .printsExact = true,
    .byDefault = false,
    .make = makeAnnotated,
};

const OutputRow kFailingOutput = {
    .options = "--failing",
    .option = "--failing",
    .help =
        "Write the sites failing --hwe to FILE, one line each (chrom pos end id ...), for bcftools view -T ^FILE "
        "or plink2 --exclude",
    .called = "failing list",
    .compressible = true,
    .indexable = false,
    .printsExact = true,
    .byDefault = false,
    .make = makeFailing,
};

const std::vector<const OutputRow*>& outputRows() {
    static const std::vector<const OutputRow*> rows = {&kReportOutput,    &kPopulationTableOutput, &kSiteTableOutput,
                                                       &kSummaryOutput,   &kCountsOutput,          &kPairwiseOutput,
                                                       &kAnnotatedOutput, &kFailingOutput};
    return rows;
}

bool namesCompressed(const OutputRow& row, std::string_view name) {
    // The BCF rule holds for the annotated row alone: "x.bcf" given to -t is not compressed. The
    // test is on the row's address, so callers must pass the row itself, not a copy.
    if (&row == &kAnnotatedOutput && namesBcf(name)) return true;
    // The length test keeps a bare ".gz", with nothing before the ending, from counting.
    return name.size() > 3 && name.ends_with(".gz");
}

namespace {

// `reads` is a pointer to one of the row's bool members, so one loop serves both resampling flags.
// The order of `among` is kept, and with it the order in the messages.
std::vector<const OutputRow*> rowsThat(bool OutputRow::*reads, const std::vector<const OutputRow*>& among) {
    std::vector<const OutputRow*> rows;
    for (const OutputRow* row : among) {
        if (row->*reads) rows.push_back(row);
    }
    return rows;
}

// "the population summary (--summary) and the pairwise table (--pairwise)".
std::string described(const std::vector<const OutputRow*>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The last of several rows is joined by "and", earlier ones by a comma: three rows read
        // "the A (-a), the B (-b) and the C (-c)". A single row gets no joint.
        if (i > 0) text += i + 1 == rows.size() ? " and " : ", ";
        text += "the " + std::string(rows[i]->called) + " (" + rows[i]->option + ")";
    }
    return text;
}

std::string noneWritten(std::size_t rows) {
    if (rows == 1) return ", which is not written";
    return rows == 2 ? "; neither is written" : "; none is written";
}

}  // namespace

// Only options marked in request.given can produce a note, so default values stay silent. The full
// table supplies the names of the outputs that would read an option; `written` decides whether one
// does.
std::vector<std::string> unreadOutputOptionNotes(const RunRequest& request, const std::vector<const OutputRow*>& written,
                                                 bool compressed) {
    std::vector<std::string> notes;
    const std::vector<const OutputRow*>& rows = outputRows();
    if (request.given.level && !compressed) {
        notes.push_back("--level is not used: it sets the compression of the outputs named *.gz, and none is");
    }
    const std::vector<const OutputRow*> bootstraps = rowsThat(&OutputRow::bootstraps, rows);
    const std::vector<const OutputRow*> jackknifes = rowsThat(&OutputRow::jackknifes, rows);
    const std::vector<const OutputRow*> bootstrapsWritten = rowsThat(&OutputRow::bootstraps, written);
    const std::vector<const OutputRow*> jackknifesWritten = rowsThat(&OutputRow::jackknifes, written);
    if (request.given.block && bootstrapsWritten.empty() && jackknifesWritten.empty()) {
        // The two lists are joined without removing duplicates, which works while no row sets both
        // flags.
        std::vector<const OutputRow*> resampling = bootstraps;
        resampling.insert(resampling.end(), jackknifes.begin(), jackknifes.end());
        notes.push_back("--block is not used: it sets the blocks of sites resampled for the intervals of " +
                        described(resampling) + noneWritten(resampling.size()));
    }
    // A jackknife takes --bootstrap only as the switch that leaves it out.
    const bool bootstrapRead = !bootstrapsWritten.empty() || (request.summary.bootstrap == 0 && !jackknifesWritten.empty());
    // With only the pairwise table written, --bootstrap 0 is read and gives no note, while
    // --bootstrap 1000 does. A written summary reads either.
    if (request.given.bootstrap && !bootstrapRead) {
        std::string note = "--bootstrap is not used: it sets the bootstrap replicates of " + described(bootstraps);
        if (jackknifesWritten.empty()) {
            if (!jackknifes.empty()) note += ", and at 0 leaves out the intervals of " + described(jackknifes);
            // One row of each sort makes two, so the note ends in "; neither is written".
            note += noneWritten(bootstraps.size() + jackknifes.size());
        } else {
            // No bootstrapping output is written on this path, or the option would have been read,
            // so noneWritten() holds for all of them. The jackknife outputs that are written are
            // named after it, with the one value they take.
            note += noneWritten(bootstraps.size()) + "; " + described(jackknifesWritten) +
                    " takes only --bootstrap 0, which leaves its intervals out";
        }
        notes.push_back(std::move(note));
    }
    return notes;
}

// Joins the short option names in table order; the rows above give "-t or -s or --annotate".
std::string indexableOptions() {
    std::string options;
    for (const OutputRow* row : outputRows()) {
        if (!row->indexable) continue;
        if (!options.empty()) options += " or ";
        options += row->option;
    }
    return options;
}

}  // namespace nuvex
