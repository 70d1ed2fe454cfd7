#pragma once
// A PLINK 1 binary fileset as a genotype source: individuals grouped by the
// population map, or by their .fam family IDs, variants decoded from the
// .bed a chunk at a time.

#include <optional>
#include <string>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_format.h"
#include "input/plink/plink_reader.h"
#include "input/population_map.h"
#include "input/site_order.h"

namespace nuvex {

class PlinkSource : public GenotypeSource {
public:
    // `sortedSites`: the variants must come as an index of the outputs needs
    // them, the first that does not an error as it is read (SiteOrder).
    PlinkSource(PlinkPaths paths, const PopulationMap* map, bool sortedSites = false) : paths_(std::move(paths)), map_(map) {
        if (sortedSites) order_.emplace(".bim line", "plink2 --make-bed --sort-vars");
    }

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return placement_.populations; }
    std::string title() const override { return paths_.bed + "\n"; }
    bool describesVariants() const override { return true; }
    std::vector<std::string> individuals() const override;
    TallyBasis basis() const override;
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    std::vector<std::string> notes() const override;

private:
    PlinkPaths paths_;
    const PopulationMap* map_;
    PlinkReader reader_;
    SamplePlacement placement_;
    std::optional<SiteOrder> order_;
    std::int64_t variants_ = 0;  // read so far, skipped ones too: the .bim's lines
};

// The format table's row: a fileset named by its .bed or by the prefix of
// its three files; it is read from the files by name, never from standard
// input.
extern const InputFormat kPlinkFormat;

}  // namespace nuvex
