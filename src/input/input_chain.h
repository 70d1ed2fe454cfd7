#pragma once
// Several inputs of one format read as one: their sites in turn, in the
// order given, under the first input's populations. The inputs must agree
// on what the populations are made of: the same individuals in the same
// order (a VCF's samples, a fileset's .fam), and the same populations with
// the same numbers of individuals (a counts file's header).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/genotype_source.h"

namespace nuvex {

class ChainedSource : public GenotypeSource {
public:
    struct Link {
        std::string name;  // the input as messages name it
        std::unique_ptr<GenotypeSource> source;
    };

    // `links` holds at least one input.
    explicit ChainedSource(std::vector<Link> links);

    // Opens every input, so that one that disagrees with the first is told
    // before any site is read.
    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return links_.front().source->populations(); }
    // The first input's: the inputs are the parts of one data set.
    std::string title() const override { return links_.front().source->title(); }
    bool describesVariants() const override { return links_.front().source->describesVariants(); }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    // Each input's notes, led by its name.
    std::vector<std::string> notes() const override;

private:
    // The error of input `link`, which it names.
    InputError fromLink(std::size_t link, InputError error) const;
    std::optional<InputError> agreesWithFirst(std::size_t link) const;

    std::vector<Link> links_;
    std::size_t current_ = 0;
};

}  // namespace nuvex
