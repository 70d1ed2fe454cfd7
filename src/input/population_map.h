#pragma once
// The population map: which population each sample belongs to. It names
// samples, so it serves any input that carries sample names (VCF, BCF,
// PLINK, FASTA); the placement of an input's samples in populations, by the
// map or by a label of their own, is written here once for every source.

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_error.h"

namespace nuvex {

struct PopulationMapEntry {
    std::string sample;
    int population = 0;    // index into PopulationMap::populations
    std::size_t line = 0;  // line of the map, for messages
};

struct PopulationMap {
    // Samples of the map the input lacks are left out with a note rather
    // than an error: a cohort's map serving a subset of its samples.
    bool subset = false;
    std::vector<PopulationMapEntry> entries;                     // in the order of the file
    std::vector<std::string> populations;                        // labels in order of first appearance
    std::unordered_map<std::string, std::size_t> entryOfSample;  // sample -> index into entries

    // The entry of a sample, or null when the map does not name it.
    const PopulationMapEntry* find(const std::string& sample) const {
        const auto found = entryOfSample.find(sample);
        return found == entryOfSample.end() ? nullptr : &entries[found->second];
    }
};

struct PopulationMapResult {
    PopulationMap map;
    std::optional<InputError> error;
};

// One "sample population" pair a line, separated by white space; blank lines
// and lines starting with '#' are skipped. Its errors say what is wrong and where,
// not which file: the front end names it.
PopulationMapResult readPopulationMap(std::istream& in);

struct PopulationAssignment {
    std::vector<int> populationOf;    // per input sample: population index, or -1 if left out
    std::vector<std::string> labels;  // population labels, in map order
    std::size_t leftOut = 0;          // input samples the map does not name
    std::size_t absent = 0;           // samples of the map not in the input (map.subset)
    std::string firstAbsent;          // the first of them, in the map's order
    std::size_t headerLine = 0;       // the map's line that looks like a header (see below); 0: none
};

struct PopulationAssignmentResult {
    PopulationAssignment assignment;
    std::optional<InputError> error;
};

inline constexpr const char* kSinglePopulationLabel = "all";

// Places the input's samples (in column order) into the map's populations.
// Without a map (nullptr) every sample belongs to one population, "all".
// Every sample of the map must be in the input, once, unless map->subset.
// A first line that names no sample of the input and is alone in its
// population is told as a header line the map should not have.
// A population none of whose samples is in the input is left out.
PopulationAssignmentResult assignPopulations(const std::vector<std::string>& sampleNames, const PopulationMap* map);

// A source's populations: which one each of its samples is in, and their
// labels and sizes.
struct SamplePlacement {
    std::vector<int> populationOf;            // per sample in input order, -1 for one left out
    std::vector<PopulationInfo> populations;  // label and number of samples placed in it
    std::size_t leftOut = 0;                  // samples the map does not name
    std::size_t absent = 0;                   // samples of the map not in the input (a subset map)
    std::string firstAbsent;
    std::size_t headerLine = 0;  // the map's line that looks like a header; 0: none

    // "N WHAT not in the population map left out", when any was, and the
    // samples of a subset map the input lacks.
    void noteLeftOut(const char* what, std::vector<std::string>& notes) const;
};

// The samples placed by the map (assignPopulations), or all in one
// population without one; a sample of the map the input lacks, or names
// twice, is an error of the map.
std::optional<InputError> placeSamples(const std::vector<std::string>& sampleNames, const PopulationMap* map,
                                       SamplePlacement& out);

// The samples placed by a label each (a .fam's family IDs), the populations
// in the order their labels first appear.
SamplePlacement placeByLabel(const std::vector<std::string>& labelOfSample);

}  // namespace nuvex
