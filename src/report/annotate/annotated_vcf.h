#pragma once
// The annotated VCF: every record the run read, unchanged but for INFO tags
// of each population's Hardy-Weinberg test, Fis and genotyped individuals,
// and of the site's Fst and combined test, in the input's order, under the
// first input's header. With a threshold, a record whose test falls below
// it in some population is left out (quality control before an association
// study); the other outputs still describe every site.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format/text_output.h"
#include "pipeline/pipeline.h"
#include "report/annotate/hwe_filter.h"

struct bcf1_t;

namespace nuvex {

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

class AnnotatedVcfSink : public BlockSink {
public:
    AnnotatedVcfSink(TextOutput& out, AnnotateOptions options);
    ~AnnotatedVcfSink() override;
    AnnotatedVcfSink(const AnnotatedVcfSink&) = delete;
    AnnotatedVcfSink& operator=(const AnnotatedVcfSink&) = delete;

    bool wantsRecords() const override { return true; }
    std::string refusal() const override { return refusal_; }
    std::optional<InputError> inputFault() const override { return fault_; }
    void begin(const RunInfo& info) override;
    // The block's records, tagged; as BCF, each parsed by htslib against a
    // copy of the output's header of the thread's own. A record to look at
    // again on the writing thread (it names a contig, FILTER or tag the
    // output's header does not declare, or htslib refused it) is marked.
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    bool finish() override { return ok_; }
    std::vector<std::string> notes() const override { return notes_; }

private:
    void appendTags(const BlockStats& stats, std::size_t s, TextBuffer& text) const;
    // The record's VCF line with the tags: its own INFO (the line's bytes
    // from infoBegin to infoEnd) but for the tags replaced, then the new
    // ones. True when it carries one of the tags that the input's header
    // does not declare (replaced all the same).
    bool appendTagged(std::string_view line, std::size_t infoBegin, std::size_t infoEnd, std::size_t site,
                      const BlockStats& stats, TextBuffer& text) const;
    // The marked record `item` of the block looked at again: a note, or the
    // fault that stops the run.
    bool lookAgain(const AnalysedBlock& block, std::size_t item);
    bcf_hdr_t* lendHeader() const;
    void giveBack(bcf_hdr_t* header) const;

    TextOutput& out_;
    AnnotateOptions options_;
    const std::vector<PopulationInfo>* populations_ = nullptr;
    std::vector<std::string> keys_;  // the tags' INFO keys, in the order written
    std::string refusal_;
    std::optional<InputError> fault_;
    std::vector<std::string> notes_;
    std::vector<std::string> noted_;  // the names a note has been given for
    bcf_hdr_t* header_ = nullptr;     // the output's header (htslib's)
    // By the header's number of an INFO key: 0 not a tag of ours, 1 ours and
    // not declared by the input's header, 2 ours and declared there (the
    // input's then replaced, as a note says).
    std::vector<char> ours_;
    bcf1_t* record_ = nullptr;  // a BCF input's record, read again on the writing thread
    // BCF: copies of the output's header for the threads that format
    // (htslib parses a line with scratch memory of its header's own).
    mutable std::mutex spareMutex_;
    mutable std::vector<bcf_hdr_t*> spare_;
    bool ok_ = true;
};

}  // namespace nuvex
