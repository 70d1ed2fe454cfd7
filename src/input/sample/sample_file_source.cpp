#include "input/sample/sample_file_source.h"

#include <cctype>
#include <map>
#include <string_view>
#include <sys/stat.h>

#include "core/block_sites.h"
#include "input/input_error.h"
#include "input/sample/integer_token.h"

namespace nuvex {

namespace {

// Whether the first bytes could be a sample file's: a title line, then a
// number of sequences alone on its line, or with one token after it (the
// number of sites, mistyped or not), or followed by two integers (the number
// of sites and the first site label). Bytes that end before telling are
// given the benefit of the doubt.
bool looksLikeSampleFile(std::string_view text, bool whole) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return true;
    std::size_t at = end + 1;
    for (int count = 0; count < 3; ++count) {
        bool newLine = false;  // between the last token and this one
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) newLine |= text[at++] == '\n';
        if (count > 0 && newLine) return true;
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (start == at || (at == text.size() && !whole)) return true;
        const IntegerToken token = parseIntegerToken(text.substr(start, at - start));
        if (token.error == IntegerTokenError::kNotAnInteger && count != 1) return false;
        if (count == 1) {
            // The second line ends after the second token: the two counts.
            std::size_t next = at;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r')) ++next;
            if (next == text.size() || text[next] == '\n') return true;
            if (token.error == IntegerTokenError::kNotAnInteger) return false;
        }
    }
    return true;
}

std::string whyNotSampleFile(const InputFile& input) {
    const bool whole = !input.compressed() && input.head().size() < InputFile::kHeadBytes;
    if (!looksLikeSampleFile(input.text(), whole)) {
        return "the title line is not followed by two integers (the numbers of sequences and sites)";
    }
    if (input.compressed()) return "is compressed, and a sample file is read as plain text only";
    return {};
}

OpenedSource openSampleFile(const SourceRequest& request) {
    std::unique_ptr<HFileStreamBuf> bytes = request.input->releaseAsStreamBuf();
    FileAtOffsets file;
    struct stat status {};
    if (bytes->descriptor() >= 0 && ::fstat(bytes->descriptor(), &status) == 0 && S_ISREG(status.st_mode)) {
        file = {bytes->descriptor(), static_cast<std::uint64_t>(status.st_size), bytes->counted()};
    }
    return {std::make_unique<SampleFileSource>(std::move(bytes), file, request.readThreads), std::nullopt};
}

}  // namespace

const InputFormat kSampleFileFormat = {
    .name = "sample file",
    .namedBy = nullptr,
    .recognises = nullptr,
    .whyNot = whyNotSampleFile,
    .filesBeside = nullptr,
    .open = openSampleFile,
    .readsRegions = false,
    .ownPopulations = "a sample file's populations come from its labels",
    .readsSeveral = false,
};

std::optional<InputError> SampleFileSource::open() {
    SampleReadResult read = readSampleFile(in_, blocks_, readThreads(), file_);
    if (read.error) return read.error;
    sample_ = std::move(read.data);
    for (const PopulationTally& population : sample_.tally.populations) {
        populations_.push_back({population.label(), population.individuals()});
    }
    handedOut_.start(sample_.tally, sample_.siteLabels, blockSites_ != 0 ? blockSites_ : blockSitesFor(populations_.size()));
    return std::nullopt;
}

std::vector<std::string> SampleFileSource::notes() const {
    std::map<std::string_view, std::size_t> named;
    for (const PopulationInfo& population : populations_) ++named[population.label];
    std::vector<std::string> notes;
    for (const PopulationInfo& population : populations_) {
        // Told once, at the label's first population.
        const auto found = named.find(population.label);
        if (found == named.end()) continue;
        const std::size_t all = found->second;
        named.erase(found);
        if (all < 2) continue;
        notes.push_back("population label " + quoted(population.label) + " comes back after another population: " +
                        (all == 2 ? std::string("it opens a second population of that name")
                                  : "the tables hold " + std::to_string(all) + " populations of that name"));
    }
    return notes;
}

}  // namespace nuvex
