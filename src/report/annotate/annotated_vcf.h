#pragma once
// The annotated VCF: every record the run read, unchanged but for INFO tags
// of each population's Hardy-Weinberg test, Fis and genotyped individuals,
// and of the site's Fst and combined test, in the input's order, under the
// first input's header. With a threshold, a record whose test falls below
// it in some population is left out (quality control before an association
// study); the other outputs still describe every site.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/text_output.h"
#include "pipeline/pipeline.h"

struct bcf1_t;

namespace nuvex {

// The Hardy-Weinberg filter: a record is kept when its test is at least
// `p` in every population tested.
struct HweFilter {
    double p = 0.0;
    bool midp = false;  // the mid-p in place of the exact test's p
};

struct AnnotateOptions {
    std::string command;              // the command line, for the header's ##nuvex line
    bool suffixed = true;             // tags per population (a population map); false: one population, unsuffixed
    std::optional<HweFilter> filter;  // records failing it are left out
    bool bcf = false;                 // written as BCF (to a compressed output); else VCF text
};

// The INFO key suffix of a population's label: each character an INFO key
// may not hold (a letter, a digit, '_' or '.') becomes '_'.
std::string infoKeySuffix(const std::string& label);

// The tags' INFO keys: for each population HWE, ExcHet, HWE_MLOG10, FIS and
// NS, suffixed by the population's key (unsuffixed when `suffixed` is
// false), then FST and HWE_MLOG10_COMB. Two labels of one suffix: `clash`
// names both, and the keys are not to be used.
std::vector<std::string> annotationKeys(const std::vector<PopulationInfo>& populations, bool suffixed, std::string& clash);

// Whether the tests of site s of the block pass the filter in every
// population with a genotype there; the smallest p of those tested in
// `minP` and the failing populations' numbers in `failing`.
bool passesHwe(const BlockStats& stats, std::size_t s, const HweFilter& filter, double& minP,
               std::vector<std::size_t>* failing = nullptr);

class AnnotatedVcfSink : public BlockSink {
public:
    AnnotatedVcfSink(TextOutput& out, AnnotateOptions options);
    ~AnnotatedVcfSink() override;
    AnnotatedVcfSink(const AnnotatedVcfSink&) = delete;
    AnnotatedVcfSink& operator=(const AnnotatedVcfSink&) = delete;

    bool wantsRecords() const override { return true; }
    std::string refusal() const override { return refusal_; }
    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    bool finish() override { return ok_; }
    std::vector<std::string> notes() const override { return notes_; }

private:
    void appendTags(const BlockStats& stats, std::size_t s, TextBuffer& text) const;
    // The block's VCF lines as BCF records: parsed by htslib against the
    // output's header, on the one thread that writes (a line's undeclared
    // tag is added to the header as it is parsed).
    bool writeBcf(std::string_view lines);

    TextOutput& out_;
    AnnotateOptions options_;
    const std::vector<PopulationInfo>* populations_ = nullptr;
    std::vector<std::string> keys_;  // the tags' INFO keys, in the order written
    std::string refusal_;
    std::vector<std::string> notes_;
    bcf_hdr_t* header_ = nullptr;  // the output's header (htslib's)
    bcf1_t* record_ = nullptr;     // BCF: each record on its way out
    std::string packed_;           // BCF: a block's records' bytes
    bool replaces_ = false;        // the input's header declares a tag of ours: records drop theirs
    bool ok_ = true;
};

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
