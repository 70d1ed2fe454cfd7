#include "input/counts/counts_source.h"

#include <charconv>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "core/block_sites.h"
#include "input/counts/counts_layout.h"
#include "input/vcf/allele_code.h"

namespace nuvex {

namespace {

constexpr const char* kFormatName = "counts file";

struct LinesChunk : SourceChunk {
    std::string text;                  // the rows, each followed by '\n'
    std::vector<std::size_t> starts;   // where each row starts in text
    std::size_t firstLine = 0;         // the file's line number of the first row
};

bool looksLikeCounts(const InputFile& input) { return input.text().starts_with(kCountsMagic); }

std::string whyNotCounts(const InputFile&) { return "does not start with " + std::string(kCountsMagic); }

OpenedSource openCounts(const SourceRequest& request) {
    InputFile& input = *request.input;
    const bool canSeek = input.canSeek();
    const std::string name = input.displayName();
    hFILE* raw = input.release();
    BGZF* stream = bgzf_hopen(raw, "r");
    if (stream == nullptr) {
        hclose_abruptly(raw);
        return {nullptr, InputError{InputErrorKind::kUnreadable, "its compressed data cannot be read", kFormatName}};
    }
    // The end-of-file block is looked for before the decompression threads
    // start: asked later, after those threads gave up on a file cut short,
    // htslib can wait for them for ever. A file without it is read on this
    // thread alone, to the line where its data give out: htslib's threads
    // meeting the cut end at a point that depends on their timing would
    // word the same file's failure in more than one way.
    const bool lacksEndBlock = canSeek && bgzf_compression(stream) == bgzf && bgzf_check_EOF(stream) == 0;
    if (lacksEndBlock) {
        // No threads.
    } else if (request.sharedThreads != nullptr) {
        (void)bgzf_thread_pool(stream, request.sharedThreads, 0);
    } else if (request.threads > 1) {
        (void)bgzf_mt(stream, static_cast<int>(request.threads), 256);
    }
    return {std::make_unique<CountsSource>(stream, name, lacksEndBlock), std::nullopt};
}

// The next tab-separated field of `rest`, taken from it.
std::string_view nextField(std::string_view& rest, bool& more) {
    const std::size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    more = tab != std::string_view::npos;
    rest = more ? rest.substr(tab + 1) : std::string_view();
    return field;
}

template <typename T>
bool readNumber(std::string_view text, T& value) {
    if (text.empty() || text.front() == '+') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

std::string at(std::size_t line) { return "line " + std::to_string(line) + ": "; }

// Splits a whole line into its tab-separated fields.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    bool more = true;
    while (more) fields.push_back(nextField(line, more));
    return fields;
}

}  // namespace

const InputFormat kCountsFormat = {
    .name = kFormatName,
    .namedBy = nullptr,
    .recognises = looksLikeCounts,
    .whyNot = whyNotCounts,
    .filesBeside = nullptr,
    .open = openCounts,
    .readsRegions = false,
    .ownPopulations = "a counts file holds the populations it was written with",
    .readsSeveral = true,
};

std::optional<std::string> parseCountsRow(std::string_view line, std::size_t lineNumber, const CountsHeader& header,
                                          std::size_t site, Tally& tally, std::int64_t& label, VariantSite* variant) {
    bool more = true;
    std::string_view rest = line;
    auto field = [&]() -> std::optional<std::string_view> {
        if (!more) return std::nullopt;
        return nextField(rest, more);
    };
    const std::string where = at(lineNumber);
    if (header.variants) {
        const auto chrom = field();
        const auto pos = field();
        const auto id = field();
        const auto ref = field();
        const auto alt = field();
        if (!alt) return where + "the row ends before its alt column (is the file cut short?)";
        if (!readNumber(*pos, label)) return where + "the position " + quoted(*pos) + " is not a whole number";
        *variant = VariantSite{std::string(*chrom), label, std::string(*id), std::string(*ref), std::string(*alt),
                               readByIndex(*ref, *alt)};
    } else {
        const auto text = field();
        if (!text || !readNumber(*text, label)) {
            return where + "the site label " + quoted(text ? *text : "") + " is not a whole number";
        }
    }
    for (std::size_t p = 0; p < header.populations.size(); ++p) {
        const std::string population = "population " + std::to_string(p + 1);
        const auto genotypes = field();
        const auto missingText = field();
        if (!missingText) return where + "the row ends before the counts of " + population + " (is the file cut short?)";
        GenotypeCounts counts{};
        std::uint64_t sum = 0;
        if (*genotypes != ".") {
            std::string_view cells = *genotypes;
            int last = 0;
            while (true) {
                const std::size_t comma = cells.find(',');
                const std::string_view cell = cells.substr(0, comma);
                const int symbol = cell.size() >= 3 && cell[1] == ':' ? kSymbolIndexByByte[static_cast<unsigned char>(cell[0])] : 0;
                std::uint32_t n = 0;
                if (symbol == 0 || !readNumber(cell.substr(2), n) || n == 0) {
                    return where + "the genotype count " + quoted(cell) + " of " + population +
                           " is not SYMBOL:COUNT with a genotype symbol and a count of at least 1";
                }
                if (symbol <= last) return where + "the genotype counts of " + population + " are not in symbol order, each once";
                last = symbol;
                counts[static_cast<std::size_t>(symbol)] = n;
                sum += n;
                if (comma == std::string_view::npos) break;
                cells = cells.substr(comma + 1);
            }
        }
        std::uint64_t missing = 0;
        if (!readNumber(*missingText, missing)) {
            return where + "the missing count " + quoted(*missingText) + " of " + population + " is not a whole number";
        }
        const std::uint64_t individuals = header.populations[p].individuals;
        if (sum + missing != individuals || sum > individuals) {
            return where + "the counts of " + population + " (" + std::to_string(sum) + " genotyped, " +
                   std::to_string(missing) + " missing) do not add up to its " + std::to_string(individuals) +
                   " individuals";
        }
        tally.populations[p].setSite(site, counts);
    }
    if (more) return where + "the row has more columns than the header line";
    return std::nullopt;
}

CountsSource::CountsSource(BGZF* stream, std::string name, bool lacksEndBlock)
    : stream_(stream), name_(std::move(name)), lacksEndBlock_(lacksEndBlock), lines_(stream) {}

CountsSource::~CountsSource() {
    if (stream_ != nullptr) (void)bgzf_close(stream_);
}

std::optional<InputError> CountsSource::endProblem() const {
    // A compressed file ends with an empty block: without it the file was
    // cut short. This is told first, as it does not depend on how far the
    // decompression threads had gone when the data gave out.
    if (lacksEndBlock_) {
        return malformed("after line " + std::to_string(lineNumber_) +
                             ": the compressed file has no end-of-file block (is it cut short?)",
                         kFormatName);
    }
    if (lines_.failed()) {
        return InputError{InputErrorKind::kUnreadable,
                          "after line " + std::to_string(lineNumber_) + ": its compressed data is damaged or cut short",
                          kFormatName};
    }
    return std::nullopt;
}

std::optional<InputError> CountsSource::error(std::size_t line, const std::string& what) const {
    if (auto problem = endProblem()) return problem;
    return malformed(at(line) + what, kFormatName);
}

std::optional<InputError> CountsSource::open() {
    std::string_view line;
    auto next = [&] {
        if (!lines_.next(line)) return false;
        ++lineNumber_;
        return true;
    };
    if (!next()) return error(1, "the file is empty");
    {
        const std::vector<std::string_view> fields = fieldsOf(line);
        int version = 0;
        if (fields[0] != kCountsMagic || fields.size() != 2 || !readNumber(fields[1], version)) {
            return error(1, "the first line is not '" + std::string(kCountsMagic) + "' and a format version");
        }
        if (version != kCountsVersion) {
            return error(1, "it is of counts format version " + std::to_string(version) + "; this nuvex reads version " +
                                std::to_string(kCountsVersion));
        }
    }
    if (!next()) return error(2, "the file ends before its title line (is it cut short?)");
    {
        const std::vector<std::string_view> fields = fieldsOf(line);
        std::optional<std::string> title;
        if (fields.size() == 2 && fields[0] == kCountsTitle) title = unescapeCountsText(fields[1]);
        if (!title) return error(lineNumber_, "not a title line ('" + std::string(kCountsTitle) + "' and the title)");
        header_.title = *title + "\n";
    }
    while (true) {
        if (!next()) return error(lineNumber_ + 1, "the file ends before its header line (is it cut short?)");
        if (line.empty() || line.front() != '#') break;
        const std::vector<std::string_view> fields = fieldsOf(line);
        std::optional<std::string> label;
        std::size_t number = 0;
        std::uint64_t individuals = 0;
        if (fields.size() == 4 && fields[0] == kCountsPopulation) label = unescapeCountsText(fields[2]);
        if (!label || !readNumber(fields[1], number) || !readNumber(fields[3], individuals)) {
            return error(lineNumber_, "not a population line ('" + std::string(kCountsPopulation) +
                                          "', its number, its label and its number of individuals)");
        }
        if (number != header_.populations.size() + 1) {
            return error(lineNumber_, "population " + std::to_string(number) + " where population " +
                                          std::to_string(header_.populations.size() + 1) + " was due");
        }
        header_.populations.push_back({*label, individuals});
    }
    if (header_.populations.empty()) return error(lineNumber_, "there is no population line before the header line");
    header_.variants = line.substr(0, line.find('\t')) == "chrom";
    if (std::string(line) + '\n' != countsColumns(header_.variants, header_.populations.size())) {
        return error(lineNumber_, "the header line is not that of " + std::to_string(header_.populations.size()) +
                                      " populations: " +
                                      quoted(countsColumns(header_.variants, header_.populations.size())));
    }
    return std::nullopt;
}

std::unique_ptr<SourceChunk> CountsSource::fetch(std::optional<InputError>& failure) {
    if (ended_) return nullptr;
    auto chunk = std::make_unique<LinesChunk>();
    chunk->firstLine = lineNumber_ + 1;
    const std::size_t wanted = blockSitesFor(header_.populations.size());
    std::string_view line;
    while (chunk->starts.size() < wanted) {
        if (!lines_.next(line)) {
            ended_ = true;
            break;
        }
        ++lineNumber_;
        chunk->starts.push_back(chunk->text.size());
        chunk->text.append(line);
        chunk->text.push_back('\n');
    }
    readTo(lines_.bytesTaken());
    if (ended_) {
        if ((failure = endProblem())) return nullptr;
    }
    if (chunk->starts.empty()) return nullptr;
    return chunk;
}

std::optional<InputError> CountsSource::decode(SourceChunk& raw, SiteBlock& block) const {
    const auto& chunk = static_cast<const LinesChunk&>(raw);
    const std::size_t count = chunk.starts.size();
    if (block.own.populations.size() != header_.populations.size()) {
        block.own.populations.clear();
        for (const PopulationInfo& population : header_.populations) {
            block.own.populations.emplace_back(population.label).setIndividuals(population.individuals);
        }
    }
    block.own.nSites = count;
    block.labels.resize(count);
    block.variants.resize(header_.variants ? count : 0);
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t end = r + 1 < count ? chunk.starts[r + 1] : chunk.text.size();
        const std::string_view line(chunk.text.data() + chunk.starts[r], end - chunk.starts[r] - 1);
        if (auto problem = parseCountsRow(line, chunk.firstLine + r, header_, r, block.own, block.labels[r],
                                          header_.variants ? &block.variants[r] : nullptr)) {
            return malformed(*problem, kFormatName);
        }
    }
    block.tally = &block.own;
    block.firstInTally = 0;
    block.count = count;
    return std::nullopt;
}

}  // namespace nuvex
