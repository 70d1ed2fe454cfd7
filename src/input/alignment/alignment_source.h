#pragma once
// A FASTA or PHYLIP alignment as a genotype source: sequences placed in
// populations by the population map (or all in one), tallied column by
// column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/alignment/alignment_reader.h"
#include "input/genotype_source.h"
#include "input/input_format.h"
#include "input/population_map.h"
#include "input/tally_blocks.h"
#include "model/tally.h"

namespace nuvex {

// An alignment is read whole when opened: its populations are known only
// once every sequence name is.
class AlignmentSource : public GenotypeSource {
public:
    // Read from `stream` (taken over, nothing read from it yet); `name` is
    // the report's title.
    // Read on `readThreads` threads (1: the caller's alone).
    AlignmentSource(std::string name, hFILE* stream, const PopulationMap* map, bool segregatingOnly,
                    std::size_t readThreads = 1)
        : GenotypeSource(readThreads), name_(std::move(name)), stream_(stream), map_(map), segregatingOnly_(segregatingOnly) {}
    ~AlignmentSource() override;
    AlignmentSource(const AlignmentSource&) = delete;
    AlignmentSource& operator=(const AlignmentSource&) = delete;

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return placement_.populations; }
    std::string title() const override { return name_ + "\n"; }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>&) override { return handedOut_.fetch(); }
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override {
        handedOut_.decode(chunk, block);
        return std::nullopt;
    }
    const Tally* wholeTally() const override { return &tally_; }
    const std::vector<std::int64_t>* wholeLabels() const override { return &labels_; }
    TallyBasis basis() const override { return basis_; }
    std::vector<std::string> notes() const override;

private:
    std::string name_;
    hFILE* stream_ = nullptr;  // until open takes it
    const PopulationMap* map_;
    bool segregatingOnly_;
    Tally tally_;
    std::vector<std::int64_t> labels_;
    SamplePlacement placement_;
    TallyBasis basis_;
    TallyBlocks handedOut_;
};

// The format table's row: FASTA or PHYLIP, plain or compressed, told by
// its first bytes.
extern const InputFormat kAlignmentFormat;

}  // namespace nuvex
