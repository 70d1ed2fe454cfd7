#pragma once
// The fixed-layout report as an output of the analysis. Its population
// tables come population by population, so it needs every site before it
// writes a line: it is an output of the whole tally.

#include <ctime>
#include <string>
#include <vector>

#include "format/text_output.h"
#include "pipeline/pipeline.h"

namespace nuvex {

// How the report's pass over the sites cuts them into blocks; tests make
// the blocks small so that a small report meets every boundary.
struct ReportPassSizes {
    // A population's block of rows covers many sites: its text goes to the
    // file in one write, and smaller writes cost more than they save
    // (measured). It is still analysed and formatted 64 sites at a time.
    std::size_t rowSites = 4096;
    // A block of pooled estimates is small, so that what it works on stays
    // in the core's cache: with many threads the shared cache and memory are
    // what the threads wait for.
    std::size_t allelePopSites = 1024;
    // With threads, the per-allele text of the first sites is computed among
    // the rows and held in memory until they are written: the writer is
    // bound by the rows' bytes and the pooled estimates by their arithmetic,
    // so the two then overlap. This bounds the text held, at an upper bound
    // of 256 bytes a site (a label and five lines of three values).
    std::size_t heldAlleleBytes = std::size_t{32} << 20;
};

// Writes the whole report from a complete tally; false when a write failed.
// The population-site rows are counted into `progress` as they are written.
bool writeFixedReport(TextOutput& out, std::string_view title, const Tally& tally, const std::vector<std::int64_t>& labels,
                      const std::tm& localTime, std::size_t threads = 1, const ReportPassSizes& sizes = {},
                      RunProgress* progress = nullptr);

class ReportSink : public TallySink {
public:
    ReportSink(TextOutput& out, const std::tm& localTime) : out_(out), time_(localTime) {}

    bool write(const RunInfo& info, const Tally& tally, const std::vector<std::int64_t>& labels) override {
        return writeFixedReport(out_, info.title, tally, labels, time_, info.threads, {}, info.progress);
    }

private:
    TextOutput& out_;
    std::tm time_;
};

}  // namespace nuvex
