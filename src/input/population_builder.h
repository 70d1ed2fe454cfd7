#pragma once
// Builds one population's tally from its individuals' sequences, taken one
// individual after another, in the narrowest counters that hold the counts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/sequence_batch.h"
#include "model/tally.h"

namespace nuvex {

// The first 15 individuals go to a table packed at 4 bits; a population
// that ends there keeps it as its tally. The 16th unpacks it into the
// population's own 8-bit tally. Past 255, sequences go to an 8-bit staging
// table, which keeps a sequence's sweep in cache and is added to the wider
// tally before any of its counters can wrap, and when the population ends.
//
// A target handed out stays valid until the next call; tallies into it that
// the caller defers (a batch) must be done when `settle` is called, which
// happens before any table a target pointed into changes.
class PopulationBuilder {
public:
    // The 4-bit table is unpacked on up to `threads` threads. Without
    // `packSmall` a population is built at 8 bits from its first individual
    // (a part of one, added to the rest later, gains nothing from packing).
    explicit PopulationBuilder(std::size_t nSites, std::size_t threads = 1, bool packSmall = true)
        : nSites_(nSites), threads_(threads), packSmall_(packSmall) {}

    // The table that takes the next individual of `population`; the caller
    // counts the individual (countIndividual) after this call.
    template <typename Settle>
    TallyTarget next(PopulationTally& population, Settle settle) {
        const std::uint64_t n = population.individuals();
        if (!packSmall_ && n == 0) population.makeRoomFor(0, nSites_);
        if (packSmall_ && n < kMax4) {
            if (fresh_.empty()) fresh_.assign(tallySize(nSites_) / 2, 0);
            return {fresh_.data(), true};
        }
        if (packSmall_ && n == kMax4) {
            settle();
            population.unpack(fresh_, threads_);
            fresh_ = {};
        }
        if (n < kMax8) return {population.counters8(), false};
        if (staged_.empty()) staged_.assign(tallySize(nSites_), 0);
        if (stagedIndividuals_ == kMax8) fold(population, settle);
        ++stagedIndividuals_;
        return {staged_.data(), false};
    }

    // After the population's last individual: its tally is complete. The
    // builder is then ready for another population.
    template <typename Settle>
    void finish(PopulationTally& population, Settle settle) {
        settle();
        if (packSmall_ && population.individuals() <= kMax4) {
            // A population without individuals still has counters, all 0.
            if (fresh_.empty()) fresh_.assign(tallySize(nSites_) / 2, 0);
            population.adoptPacked(std::move(fresh_));
            fresh_ = {};
        } else {
            fold(population, settle);
        }
        staged_ = {};
    }

private:
    template <typename Settle>
    void fold(PopulationTally& population, Settle settle) {
        if (stagedIndividuals_ == 0) return;
        settle();
        population.addStaged(staged_);
        std::fill(staged_.begin(), staged_.end(), std::uint8_t{0});
        stagedIndividuals_ = 0;
    }

    std::size_t nSites_;
    std::size_t threads_;
    bool packSmall_;
    std::vector<std::uint8_t> fresh_;
    std::vector<std::uint8_t> staged_;
    std::uint64_t stagedIndividuals_ = 0;
};

}  // namespace nuvex
