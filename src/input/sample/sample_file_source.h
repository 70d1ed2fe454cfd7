#pragma once
// The sample file as a genotype source: read whole when opened, then handed
// out a block of sites at a time from its tally.

#include <istream>
#include <memory>
#include <streambuf>

#include "input/genotype_source.h"
#include "input/input_format.h"
#include "input/sample/sample_file.h"
#include "input/tally_blocks.h"

namespace nuvex {

class SampleFileSource : public GenotypeSource {
public:
    // Read on `readThreads` threads (1: the caller's alone).
    explicit SampleFileSource(std::istream& in, const ReaderSizes& blocks = {}, std::size_t readThreads = 1)
        : GenotypeSource(readThreads), in_(in), blocks_(blocks) {}
    // Reads from `bytes`, which it keeps; from `file` too, when `bytes`
    // reads that regular file.
    explicit SampleFileSource(std::unique_ptr<std::streambuf> bytes, const FileAtOffsets& file = {},
                              std::size_t readThreads = 1)
        : GenotypeSource(readThreads),
          bytes_(std::move(bytes)),
          ownStream_(std::make_unique<std::istream>(bytes_.get())),
          in_(*ownStream_),
          file_(file) {}

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return populations_; }
    std::string title() const override { return sample_.title; }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>&) override { return handedOut_.fetch(); }
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override {
        handedOut_.decode(chunk, block);
        return std::nullopt;
    }
    const Tally* wholeTally() const override { return &sample_.tally; }
    const std::vector<std::int64_t>* wholeLabels() const override { return &sample_.siteLabels; }

    // A label that comes back after another population opens a population of
    // its own: the tables then hold two of one name, which a reader is told.
    std::vector<std::string> notes() const override;

    const SampleFile& sample() const { return sample_; }
    // Sites handed out a block at a time; the tests make it small.
    void setBlockSites(std::size_t sites) { blockSites_ = sites == 0 ? 1 : sites; }

private:
    std::unique_ptr<std::streambuf> bytes_;
    std::unique_ptr<std::istream> ownStream_;
    std::istream& in_;
    FileAtOffsets file_;
    ReaderSizes blocks_;
    SampleFile sample_;
    std::vector<PopulationInfo> populations_;
    std::size_t blockSites_ = 0;
    TallyBlocks handedOut_;
};

// The format table's row: whatever no other format recognises is read as a
// sample file, whose populations come from its own labels.
extern const InputFormat kSampleFileFormat;

}  // namespace nuvex
