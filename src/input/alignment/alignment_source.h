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
#include "input/population_map.h"
#include "input/tally.h"
#include "input/tally_blocks.h"

namespace nuvex {

// An alignment is read whole when opened: its populations are known only
// once every sequence name is.
class AlignmentSource : public GenotypeSource {
public:
    AlignmentSource(std::string path, const PopulationMap* map, bool segregatingOnly)
        : path_(std::move(path)), map_(map), segregatingOnly_(segregatingOnly) {}
    // Read from `stream` (taken over, nothing read from it yet), opened from
    // `path` already: a pipe cannot be opened twice.
    AlignmentSource(std::string path, hFILE* stream, const PopulationMap* map, bool segregatingOnly)
        : path_(std::move(path)), stream_(stream), map_(map), segregatingOnly_(segregatingOnly) {}
    ~AlignmentSource() override;
    AlignmentSource(const AlignmentSource&) = delete;
    AlignmentSource& operator=(const AlignmentSource&) = delete;

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return populations_; }
    std::string title() const override { return path_ + "\n"; }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>&) override { return handedOut_.fetch(); }
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override {
        handedOut_.decode(chunk, block);
        return std::nullopt;
    }
    const Tally* wholeTally() const override { return &tally_; }
    const std::vector<std::int64_t>* wholeLabels() const override { return &labels_; }
    std::vector<std::string> notes() const override;

private:
    std::string path_;
    hFILE* stream_ = nullptr;  // until open takes it
    const PopulationMap* map_;
    bool segregatingOnly_;
    Tally tally_;
    std::vector<std::int64_t> labels_;
    std::vector<PopulationInfo> populations_;
    std::size_t leftOut_ = 0;
    TallyBlocks handedOut_;
};

// Whether the first bytes of a file look like a FASTA or PHYLIP alignment
// (or are gzip-compressed, which no sample file is).
bool looksLikeAlignment(std::string_view head);

}  // namespace nuvex
