#include "input/population_map.h"

#include <unordered_map>

#include "input/vcf/quoted_token.h"

namespace nuvex {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

PopulationMapResult readPopulationMap(std::istream& in, const std::string& fileName) {
    PopulationMapResult result;
    PopulationMap& map = result.map;
    map.fileName = fileName;
    std::unordered_map<std::string, std::size_t> lineOfSample;
    std::unordered_map<std::string, int> indexOfPopulation;
    const auto fail = [&](std::size_t line, const std::string& what) {
        result.error = PopulationMapError{fileName + ": line " + std::to_string(line) + ": " + what};
        return result;
    };
    std::string text;
    std::size_t line = 0;
    while (std::getline(in, text)) {
        ++line;
        const std::vector<std::string_view> fields = splitFields(text);
        if (fields.empty() || fields.front().front() == '#') continue;
        if (fields.size() != 2) {
            return fail(line, std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                                  ", but a line holds a sample and its population");
        }
        const std::string sample(fields[0]);
        const std::string population(fields[1]);
        const auto [seen, isNew] = lineOfSample.emplace(sample, line);
        if (!isNew) {
            return fail(line, "sample " + quotedToken(sample) + " is listed again (first on line " +
                                  std::to_string(seen->second) + ")");
        }
        const auto [found, isNewPopulation] = indexOfPopulation.emplace(population, static_cast<int>(map.populations.size()));
        if (isNewPopulation) map.populations.push_back(population);
        map.entries.push_back({sample, found->second, line});
    }
    if (in.bad()) result.error = PopulationMapError{fileName + ": a read error occurred"};
    return result;
}

PopulationAssignmentResult assignPopulations(const std::vector<std::string>& sampleNames, const PopulationMap* map) {
    PopulationAssignmentResult result;
    PopulationAssignment& out = result.assignment;
    if (map == nullptr) {
        out.populationOf.assign(sampleNames.size(), 0);
        out.labels = {kSinglePopulationLabel};
        return result;
    }
    out.labels = map->populations;
    out.populationOf.assign(sampleNames.size(), -1);
    std::unordered_map<std::string_view, const PopulationMapEntry*> entryOf;
    for (const PopulationMapEntry& entry : map->entries) entryOf.emplace(entry.sample, &entry);
    std::unordered_map<std::string_view, std::size_t> columnOf;
    for (std::size_t i = 0; i < sampleNames.size(); ++i) {
        const auto found = entryOf.find(sampleNames[i]);
        if (found == entryOf.end()) {
            ++out.leftOut;
            continue;
        }
        // Two input samples of one name cannot be told apart by the map.
        const auto [first, isNew] = columnOf.emplace(sampleNames[i], i);
        if (!isNew) {
            result.error = PopulationMapError{map->fileName + ": line " + std::to_string(found->second->line) +
                                              ": sample " + quotedToken(sampleNames[i]) +
                                              " is the name of two input samples (numbers " +
                                              std::to_string(first->second + 1) + " and " + std::to_string(i + 1) + ")"};
            return result;
        }
        out.populationOf[i] = found->second->population;
    }
    for (const PopulationMapEntry& entry : map->entries) {
        if (!columnOf.contains(entry.sample)) {
            result.error = PopulationMapError{map->fileName + ": line " + std::to_string(entry.line) + ": sample " +
                                              quotedToken(entry.sample) + " is not in the input"};
            return result;
        }
    }
    return result;
}

}  // namespace nuvex
