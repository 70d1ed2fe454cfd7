#pragma once
// Several inputs of one format read as one: their sites in turn, in the
// order given, under the first input's populations. The inputs must agree
// on what the populations are made of: the same individuals in the same
// order (a VCF's samples, a fileset's .fam), and the same populations with
// the same numbers of individuals (a counts file's header).

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_format.h"

namespace nuvex {

class ChainedSource : public GenotypeSource {
public:
    struct Link {
        std::string name;  // the input as messages name it
        std::unique_ptr<GenotypeSource> source;
        // Opens the input again, to be checked against the first and let go
        // (without threads), or for its turn (with the run's decompression
        // threads); empty for an input read as first opened (`source`).
        std::function<OpenedSource(bool withThreads)> reopen;
    };

    // `links` holds at least one input.
    explicit ChainedSource(std::vector<Link> links);

    // Opens every input, so that one that disagrees with the first is told
    // before any site is read; those that can be opened again are let go
    // until their turn.
    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return held_.front()->populations(); }
    // The first input's: the inputs are the parts of one data set.
    std::string title() const override { return held_.front()->title(); }
    bool describesVariants() const override { return held_.front()->describesVariants(); }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    // Each input's notes, led by its name, and one for an input whose
    // first site comes before the last of the input before it on the same
    // chromosome (shards given out of genome order).
    std::vector<std::string> notes() const override;

private:
    // The error of input `link`, which it names.
    InputError fromLink(std::size_t link, InputError error) const;
    std::optional<InputError> agreesWithFirst(std::size_t link) const;
    // Opens input `link` (again, when it was let go) and checks it
    // against the first.
    std::optional<InputError> openLink(std::size_t link, bool withThreads);

    // Holds the source of input `link`: an input after the first is let go
    // once read to its end and its last chunk decoded, its notes kept.
    void hold(std::size_t link, std::unique_ptr<GenotypeSource> source);

    // The first and last site an input gave, by the chunks' order in it.
    struct Span {
        std::mutex mutex;
        bool any = false;
        std::size_t firstChunk = 0, lastChunk = 0;
        std::string firstChrom, lastChrom;
        std::int64_t firstPos = 0, lastPos = 0;
    };

    std::vector<Link> links_;  // their `source` moved into held_
    std::unique_ptr<Span[]> spans_;
    std::size_t chunksOfCurrent_ = 0;
    // The notes of each input let go, written as its last chunk is freed
    // (declared before held_, which writes them as it goes).
    std::unique_ptr<std::vector<std::string>[]> notesLeft_;
    std::vector<std::shared_ptr<GenotypeSource>> held_;
    std::size_t current_ = 0;
};

}  // namespace nuvex
