#pragma once
// Genotypes held in memory as an array of allele indices (sites x samples x
// 2, -1 missing, 0 the REF), as population geneticists hold simulated or
// imputed panels in notebooks, read in place as a genotype source: each
// block of sites tallied on any thread straight from the caller's buffer,
// into the same counts and site descriptions that the array written as VCF
// would give the VCF reader.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_format.h"
#include "input/population_map.h"
#include "input/variant_chunk.h"

namespace nuvex {

// The integer type of the array's elements.
enum class AlleleIndexType { kInt8, kInt16, kInt32, kInt64, kUInt8, kUInt16, kUInt32, kUInt64 };

// The caller's array, not owned: element (site, sample, copy) lies at
// data + site * strides[0] + sample * strides[1] + copy * strides[2] bytes,
// so that a slice or a transposed view is read without a copy. It must stay
// alive and unchanged while the source reads it.
struct GenotypeArrayView {
    const std::byte* data = nullptr;
    AlleleIndexType type = AlleleIndexType::kInt8;
    std::size_t sites = 0;
    std::size_t samples = 0;
    std::array<std::ptrdiff_t, 3> strides{};
};

// The sites as a VCF's fixed columns describe them, one entry a site; alt
// holds the ALT alleles joined by ',', "." for none.
struct ArraySites {
    std::vector<std::string> chrom;
    std::vector<std::int64_t> pos;
    std::vector<std::string> ref;
    std::vector<std::string> alt;
};

// Without a table of sites the alleles are the bases a, c, g and t by index,
// as a sample file's sites hold bases: at most this many.
inline constexpr std::size_t kUnlabelledSiteAlleles = 4;

struct GenotypeArrayInput {
    GenotypeArrayView genotypes;
    std::vector<std::string> populations;  // a label per sample, in the array's order
    // Null: the sites are labelled 1, 2, ... and are not variants.
    std::optional<ArraySites> sites;
};

// The reasons an array cannot be read, found before any site is: its shape
// against the labels and the table of sites, a label that cannot be a
// table's field, a site's own description. Empty when it can.
std::string arrayInputProblem(const GenotypeArrayInput& input);

class ArraySource : public GenotypeSource {
public:
    // `input` must outlive the source; its faults (arrayInputProblem, an
    // allele index no allele of its site has) are the errors it returns.
    explicit ArraySource(const GenotypeArrayInput& input) : input_(input) {}

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return placement_.populations; }
    std::string title() const override;
    bool describesVariants() const override { return input_.sites.has_value(); }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    std::vector<std::string> notes() const override;

private:
    const GenotypeArrayInput& input_;
    SamplePlacement placement_;
    std::vector<PopulationRun> runs_;
    std::size_t next_ = 0;      // the first site not yet fetched
    std::size_t perChunk_ = 0;  // sites a chunk holds
    mutable std::atomic<std::uint64_t> skipped_ = 0;
    mutable std::atomic<std::uint64_t> missing_ = 0;
};

// The row of an input held in memory: no bytes to recognise nor files to
// open, so it is not among the rows tried on a named input; its populations
// come with it, by a label per sample.
extern const InputFormat kGenotypeArrayFormat;

}  // namespace nuvex
