/*
 * Parses a population map and uses it, or a label per sample, to give each input sample a
 * population index. readPopulationMap builds the entries and their lookup table; assignPopulations
 * matches them to the sample names and reports what fails to match on either side; placeSamples
 * turns that into the SamplePlacement a source keeps, and noteLeftOut words its leftovers for the
 * user. placeByLabel reaches the same structure without a map. Throughout, -1 marks a sample left
 * out, and other indices point into the list of populations.
 */
#include "input/population_map.h"

#include <algorithm>
#include <unordered_map>

#include "input/input_error.h"

namespace nuvex {

namespace {

// '\r' is among the blanks so that lines ending in "\r\n" split like those ending in "\n".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The fields are views into `line` and last as long as its text is unchanged. Runs of blanks count
// as one separator and blanks at either end give no field: " s1 \t A " yields "s1" and "A".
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

// The map's first entry, when it names no sample of the input and is the
// only one of its population, is most likely a header line ("sample
// population", "IID POP") in a file that has none.
bool looksLikeHeader(const PopulationMap& map, const PopulationMapEntry& absent) {
    // Compares addresses, so `absent` must refer to the element inside map.entries, not to a copy
    // of it. A map of one entry has no others to stand out from and is never taken to have a
    // header.
    if (map.entries.size() < 2 || &absent != &map.entries.front()) return false;
    return std::none_of(map.entries.begin() + 1, map.entries.end(),
                        [&](const PopulationMapEntry& entry) { return entry.population == absent.population; });
}

InputError mapError(std::string message) { return malformed(std::move(message), "population map", FileRole::map()); }

std::string headerWords(const PopulationMap& map, const PopulationMapEntry& entry) {
    const std::string& label = map.populations[static_cast<std::size_t>(entry.population)];
    return "line " + std::to_string(entry.line) + " (" + quoted(entry.sample) + " " + quoted(label) +
           ") names no sample of the input and looks like a header line, which a population map does not have: "
           "delete it or start it with '#'";
}

}  // namespace

PopulationMapResult readPopulationMap(std::istream& in) {
    PopulationMapResult result;
    PopulationMap& map = result.map;
    std::unordered_map<std::string, int> indexOfPopulation;
    // Returns a copy of the result with its error set; the map in it holds the entries read before
    // the failing line.
    const auto fail = [&](std::size_t line, const std::string& what) {
        result.error = mapError("line " + std::to_string(line) + ": " + what);
        return result;
    };
    std::string text;
    std::size_t line = 0;
    while (std::getline(in, text)) {
        // Blank and comment lines are counted too, so that messages give the line an editor shows.
        ++line;
        // A byte-order mark some editors on Windows put before the first sample.
        if (line == 1 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
        const std::vector<std::string_view> fields = splitFields(text);
        // splitFields yields no empty field, so the first one has a first character. Blanks may
        // precede the '#'.
        if (fields.empty() || fields.front().front() == '#') continue;
        if (fields.size() != 2) {
            return fail(line, std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                                  ", but a line holds a sample and its population");
        }
        const std::string sample(fields[0]);
        const std::string population(fields[1]);
        // entries.size() is the index this entry gets when it is pushed below; the two must stay
        // in step for find() to work.
        const auto [seen, isNew] = map.entryOfSample.emplace(sample, map.entries.size());
        if (!isNew) {
            return fail(line, "sample " + quoted(sample) + " is listed again (first on line " +
                                  std::to_string(map.entries[seen->second].line) + ")");
        }
        // Labels are numbered as they first appear: populations A, B, A give the indices 0, 1, 0.
        const auto [found, isNewPopulation] = indexOfPopulation.emplace(population, static_cast<int>(map.populations.size()));
        if (isNewPopulation) map.populations.push_back(population);
        map.entries.push_back({sample, found->second, line});
    }
    // getline stops alike at the end of the file and at a read failure; only bad() tells them
    // apart, and without it a truncated map would pass as whole.
    if (in.bad()) result.error = mapError("a read error occurred");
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
    // Holds the input samples that the map names, each with its first position. The keys are views
    // into sampleNames, which does not change here. Samples the map does not name never get in, so
    // repeated names among them are no error and each adds to leftOut.
    std::unordered_map<std::string_view, std::size_t> columnOf;
    for (std::size_t i = 0; i < sampleNames.size(); ++i) {
        const PopulationMapEntry* const entry = map->find(sampleNames[i]);
        if (entry == nullptr) {
            ++out.leftOut;
            continue;
        }
        // Two input samples of one name cannot be told apart by the map.
        const auto [first, isNew] = columnOf.emplace(sampleNames[i], i);
        if (!isNew) {
            result.error = mapError("line " + std::to_string(entry->line) + ": sample " + quoted(sampleNames[i]) +
                                    " is the name of two input samples (numbers " + std::to_string(first->second + 1) +
                                    " and " + std::to_string(i + 1) + ")");
            return result;
        }
        out.populationOf[i] = entry->population;
    }
    // Collected in the map's order, so the front is the map's first entry whenever that one is
    // absent, which is what looksLikeHeader tests.
    std::vector<const PopulationMapEntry*> absent;
    for (const PopulationMapEntry& entry : map->entries) {
        if (!columnOf.contains(entry.sample)) absent.push_back(&entry);
    }
    out.absent = absent.size();
    // Each label came from an entry, so when all entries were matched no population is empty and
    // the indices stand as they are.
    if (absent.empty()) return result;
    const bool header = looksLikeHeader(*map, *absent.front());
    if (header) out.headerLine = absent.front()->line;
    if (!map->subset) {
        // A typo in the map must not drop a population silently.
        std::string message;
        if (header) {
            message += headerWords(*map, *absent.front());
            // The header has been told of by now, so it is taken off and the count and first name
            // below cover the other samples. out.absent was set earlier and still includes it.
            absent.erase(absent.begin());
            if (absent.empty()) {
                result.error = mapError(std::move(message));
                return result;
            }
            message += "; and ";
        }
        message += (absent.size() == 1 ? std::string("1 sample is") : std::to_string(absent.size()) + " samples are") +
                   (header ? " not in the input either" : " not in the input") + ", the first " +
                   quoted(absent.front()->sample) + " on line " + std::to_string(absent.front()->line) +
                   " (--popmap-subset accepts a map of more samples than the input)";
        result.error = mapError(std::move(message));
        return result;
    }
    // Reached only for a subset map that names samples the input lacks.
    out.firstAbsent = absent.front()->sample;
    // The populations that kept a sample, in the map's order.
    std::vector<int> renumbered(out.labels.size(), -1);
    // The 0 is just a mark for a population in use; the next loop replaces it with the new index.
    for (const int p : out.populationOf) {
        if (p >= 0) renumbered[static_cast<std::size_t>(p)] = 0;
    }
    std::vector<std::string> kept;
    // With labels A, B, C and populationOf 2, 0, -1, 2, the marks are 0, -1, 0 and become 0, -1,
    // 1. The labels kept are A and C, and populationOf ends as 1, 0, -1, 1. A header line's
    // population goes the same way, having no sample.
    for (std::size_t p = 0; p < renumbered.size(); ++p) {
        if (renumbered[p] < 0) continue;
        renumbered[p] = static_cast<int>(kept.size());
        kept.push_back(std::move(out.labels[p]));
    }
    out.labels = std::move(kept);
    for (int& p : out.populationOf) {
        if (p >= 0) p = renumbered[static_cast<std::size_t>(p)];
    }
    return result;
}

namespace {

// Samples at -1 are counted nowhere. The other values must be valid indices into `labels`, as they
// are used unchecked.
std::vector<PopulationInfo> populationsOf(const std::vector<int>& populationOf, const std::vector<std::string>& labels) {
    std::vector<PopulationInfo> populations;
    for (const std::string& label : labels) populations.push_back({label, 0});
    for (const int p : populationOf) {
        if (p >= 0) ++populations[static_cast<std::size_t>(p)].individuals;
    }
    return populations;
}

}  // namespace

void SamplePlacement::noteLeftOut(const char* what, std::vector<std::string>& notes) const {
    if (leftOut != 0) notes.push_back(std::to_string(leftOut) + " " + what + " not in the population map left out");
    if (absent != 0) {
        // The parenthesis opened here is closed when the note is pushed, after the header remark
        // if there is one. That remark continues from firstAbsent because headerLine is the line
        // of that same entry.
        std::string note = (absent == 1 ? std::string("1 sample") : std::to_string(absent) + " samples") +
                           " of the population map not in the input (the first " + quoted(firstAbsent);
        if (headerLine != 0) {
            note += ", on line " + std::to_string(headerLine) +
                    ", looks like a header line, which a population map does not have: delete it or start it with '#'";
        }
        notes.push_back(note + ")");
    }
}

std::optional<InputError> placeSamples(const std::vector<std::string>& sampleNames, const PopulationMap* map,
                                       SamplePlacement& out) {
    PopulationAssignmentResult assigned = assignPopulations(sampleNames, map);
    // On an error `out` is left untouched.
    if (assigned.error) return std::move(assigned.error);
    out.populationOf = std::move(assigned.assignment.populationOf);
    // Counts from out.populationOf, so it has to follow the move above.
    out.populations = populationsOf(out.populationOf, assigned.assignment.labels);
    out.leftOut = assigned.assignment.leftOut;
    out.absent = assigned.assignment.absent;
    out.firstAbsent = std::move(assigned.assignment.firstAbsent);
    out.headerLine = assigned.assignment.headerLine;
    return std::nullopt;
}

// Families F1, F2, F1 give populationOf 0, 1, 0 and sizes 2 and 1. The counts of left-out and
// absent samples stay 0, so noteLeftOut adds nothing for such a placement.
SamplePlacement placeByLabel(const std::vector<std::string>& labelOfSample) {
    SamplePlacement out;
    std::vector<std::string> labels;
    std::unordered_map<std::string_view, int> indexOfLabel;
    for (const std::string& label : labelOfSample) {
        // The key views the caller's string, not the copy in `labels`: that vector moves its
        // strings as it grows, which would leave views of short ones dangling.
        const auto [found, isNew] = indexOfLabel.emplace(label, static_cast<int>(labels.size()));
        if (isNew) labels.push_back(label);
        out.populationOf.push_back(found->second);
    }
    out.populations = populationsOf(out.populationOf, labels);
    return out;
}

}  // namespace nuvex
