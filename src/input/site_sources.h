#pragma once
// Genotype sources for the inputs other than the sample file: VCF and BCF,
// PLINK 1 binary filesets, and FASTA or PHYLIP alignments. Each assigns its
// individuals to populations (a population map, the .fam's family IDs, or
// one population "all") and hands out blocks of sites.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/alignment/alignment_reader.h"
#include "input/genotype_source.h"
#include "input/plink/plink_reader.h"
#include "input/population_map.h"
#include "input/tally.h"
#include "input/tally_blocks.h"
#include "input/vcf/variant_reader.h"

namespace nuvex {

class VcfSource : public GenotypeSource {
public:
    VcfSource(std::unique_ptr<VariantReader> reader, const PopulationMap* map)
        : reader_(std::move(reader)), map_(map) {}

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return populations_; }
    std::string title() const override { return reader_->fileName() + "\n"; }
    bool describesVariants() const override { return true; }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    std::vector<std::string> notes() const override;

private:
    std::unique_ptr<VariantReader> reader_;
    const PopulationMap* map_;
    std::vector<int> populationOf_;
    std::vector<PopulationInfo> populations_;
    std::size_t leftOut_ = 0;
    mutable std::atomic<std::uint64_t> skipped_ = 0;
    mutable std::atomic<std::uint64_t> filtered_ = 0;
    mutable std::atomic<std::uint64_t> missing_ = 0;
};

class PlinkSource : public GenotypeSource {
public:
    PlinkSource(PlinkPaths paths, const PopulationMap* map) : paths_(std::move(paths)), map_(map) {}

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return populations_; }
    std::string title() const override { return paths_.bed + "\n"; }
    bool describesVariants() const override { return true; }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    std::vector<std::string> notes() const override;

private:
    PlinkPaths paths_;
    const PopulationMap* map_;
    PlinkReader reader_;
    std::vector<int> populationOf_;
    std::vector<PopulationInfo> populations_;
    std::size_t leftOut_ = 0;
};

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
