#pragma once
// The population map: which population each sample belongs to. It names
// samples, so it serves any input that carries sample names (VCF, BCF,
// PLINK, FASTA).

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace nuvex {

struct PopulationMapError {
    std::string message;  // names the file, the line and what is wrong
};

struct PopulationMapEntry {
    std::string sample;
    int population = 0;     // index into PopulationMap::populations
    std::size_t line = 0;   // line of the map, for messages
};

struct PopulationMap {
    std::string fileName;
    std::vector<PopulationMapEntry> entries;  // in the order of the file
    std::vector<std::string> populations;     // labels in order of first appearance
};

struct PopulationMapResult {
    PopulationMap map;
    std::optional<PopulationMapError> error;
};

// One "sample population" pair a line, separated by white space; blank lines
// and lines starting with '#' are skipped. `fileName` is used in messages.
PopulationMapResult readPopulationMap(std::istream& in, const std::string& fileName);

struct PopulationAssignment {
    std::vector<int> populationOf;       // per input sample: population index, or -1 if left out
    std::vector<std::string> labels;     // population labels, in map order
    std::size_t leftOut = 0;             // input samples the map does not name
};

struct PopulationAssignmentResult {
    PopulationAssignment assignment;
    std::optional<PopulationMapError> error;
};

inline constexpr const char* kSinglePopulationLabel = "all";

// Places the input's samples (in column order) into the map's populations.
// Without a map (nullptr) every sample belongs to one population, "all".
// Every sample of the map must be in the input, once.
PopulationAssignmentResult assignPopulations(const std::vector<std::string>& sampleNames, const PopulationMap* map);

}  // namespace nuvex
