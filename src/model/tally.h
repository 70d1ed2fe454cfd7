#pragma once
// The genotype tally: for every population and site, how many of its
// individuals carry each genotype symbol. Every source fills one; the
// statistics read it a block of sites at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/genotype_code.h"

namespace nuvex {

// The counts of one population at one site: slot k holds symbol k (1 ... 15);
// slot 0 is not a symbol and is never read.
using GenotypeCounts = std::array<std::uint32_t, kSymbolCount + 1>;

// Individuals with a genotype symbol at the site.
inline std::uint32_t genotypedOf(const GenotypeCounts& c) {
    std::uint32_t n = 0;
    for (int k = 1; k <= kSymbolCount; ++k) n += c[static_cast<std::size_t>(k)];
    return n;
}

// An allocator whose vectors leave new elements uninitialised where a
// plain vector would zero them: counters written whole before they are read
// need not be written twice, nor their pages faulted in on one thread.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// One population's tally. No counter exceeds the population's size, so the
// counters are as narrow as that allows: 4 bits up to 15 individuals, 8 up to
// 255, 16 up to 65,535, 32 beyond. The tally is the table that grows with
// populations x sites, and every byte of it saved is memory not faulted in.
class PopulationTally {
public:
    PopulationTally() = default;
    // An empty tally; storage comes with the first counts.
    explicit PopulationTally(std::string label) : label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    // Individuals read for this population, genotyped at a site or not.
    std::uint64_t individuals() const { return individuals_; }
    int counterBits() const { return bits_; }

    // The counts of sites first ... first + count - 1, into out[0 ... count - 1].
    void blockCounts(std::size_t first, std::size_t count, GenotypeCounts* out) const;
    GenotypeCounts siteCounts(std::size_t site) const {
        GenotypeCounts c;
        blockCounts(site, 1, &c);
        return c;
    }

    // Building, by the readers.
    void countIndividual() { ++individuals_; }
    void setIndividuals(std::uint64_t n) { individuals_ = n; }
    // The 8-bit counters, laid out by tallyIndex, for tallying straight in.
    std::uint8_t* counters8() { return counts8_.data(); }
    // Takes a table packed at 4 bits (tallyIndex, packedByte) as the tally.
    void adoptPacked(std::vector<std::uint8_t>&& packed);
    // Takes counters packed at 4 bits as the 8-bit tally, on up to `threads`
    // threads of the caller's pool.
    void unpack(const std::vector<std::uint8_t>& packed, std::size_t threads = 1);
    // Adds 8-bit counters of the same layout, every sum at most individuals().
    void addStaged(const std::vector<std::uint8_t>& staged);
    // Sets the counts of one site, growing the tally to hold it; sites are
    // set in increasing order by the sources that arrive site by site.
    void setSite(std::size_t site, const GenotypeCounts& counts);
    // The same for sites first ... first + count - 1.
    void setSites(std::size_t first, std::size_t count, const GenotypeCounts* counts);
    // Releases the capacity the tally grew past its nSites sites.
    void shrinkTo(std::size_t nSites);

    // Adding tallies of other individuals of the same nSites sites, when a
    // population's individuals were tallied in parts: makeRoomFor counts
    // `more` individuals and widens the counters to hold them; addCounters
    // then adds another part's counters first ... last - 1 (tallyIndex
    // order; ranges apart may be added on threads of their own).
    void makeRoomFor(std::uint64_t more, std::size_t nSites);
    void addCounters(const PopulationTally& part, std::size_t first, std::size_t last);
    // The whole of `part`, which it may take over when this tally is empty.
    void add(PopulationTally&& part, std::size_t nSites);
    // Counters of 8 bits packed into 4 when the individuals are few enough,
    // for a tally complete.
    void narrow();
    // Empty again under `label`, with 8-bit counters of nSites sites all 0,
    // in the memory it already holds.
    void restart(std::string_view label, std::size_t nSites);

private:
    void widenFor(std::uint64_t value);
    void resizeFor(std::size_t nSites);

    std::string label_;
    std::uint64_t individuals_ = 0;
    int bits_ = 8;
    // Exactly one of the four is in use; at 4 bits two counters share a byte.
    std::vector<std::uint8_t> counts4_;
    std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> counts8_;
    std::vector<std::uint16_t> counts16_;
    std::vector<std::uint32_t> counts32_;
};

struct Tally {
    std::size_t nSites = 0;
    std::vector<PopulationTally> populations;  // in input order

    std::size_t nPopulations() const { return populations.size(); }
};

}  // namespace nuvex
