#pragma once
// The list of sites that fail the Hardy-Weinberg filter, beside the
// annotated file, for tools that drop sites by position or by ID.

#include <vector>

#include "format/text_output.h"
#include "pipeline/pipeline.h"
#include "report/annotate/hwe_filter.h"

namespace nuvex {

// The sites that fail the filter, one line each: chrom, pos, end, id, ref,
// alt, the number of populations failing, their labels and the smallest p,
// after a '#' header; bcftools view -T ^FILE and plink2 --exclude read it.
class FailingSitesSink : public BlockSink {
public:
    FailingSitesSink(TextOutput& out, HweFilter filter) : out_(out), filter_(filter) {}

    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    bool finish() override { return ok_; }

private:
    TextOutput& out_;
    HweFilter filter_;
    const std::vector<PopulationInfo>* populations_ = nullptr;
    bool variants_ = false;
    bool ok_ = true;
};

}  // namespace nuvex
