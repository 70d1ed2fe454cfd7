/*
 * Reads a saved tally, tab-separated text that may be compressed, back into blocks of genotype
 * counts. openCounts wraps the input in a BGZF stream and hands it to a CountsSource, whose open()
 * reads the header into header_ and picks from kVersions how the rest is read. fetch() then takes
 * rows as raw text in file order, and decode() turns a chunk of them into counts through
 * parseCountsRow. open() must come first, since both depend on what it stores. fetch() also checks
 * the file's end, against its running count of rows.
 */
#include "input/counts/counts_source.h"

#include <algorithm>
#include <charconv>
#include <span>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "core/block_sites.h"
#include "input/counts/counts_layout.h"
#include "input/vcf/allele_code.h"
#include "model/tally_layout.h"

namespace nuvex {

// One line a version's header holds after the title that records what
// decided the counts: its key, its values' number and their reading.
struct CountsBasisLine {
    std::string_view key;
    // The key is not counted. open() compares this with the fields found before it calls read,
    // because the readers index values without a check of their own.
    std::size_t values;
    const char* holds;  // what its values are, for the message of a line that is not it
    bool (*read)(std::span<const std::string_view> values, TallyBasis& basis);
};

struct CountsVersionReading {
    int version;
    // In the order the lines have in the file: open() matches the k-th line after the title with
    // the k-th entry.
    std::span<const CountsBasisLine> basisLines;  // empty: the version records none
    bool endLine;  // the rows end with the end line
};

namespace {

constexpr const char* kFormatName = "counts file";

struct LinesChunk : SourceChunk {
    // Rows "ab" and "cde" are held as "ab\ncde\n" with starts 0 and 3, so a row's length is the
    // distance to the next start less one for the line feed.
    std::string text;                 // the rows, each followed by '\n'
    std::vector<std::size_t> starts;  // where each row starts in text
    // Carried with the chunk so that decode() can name a row's line while fetch() has already
    // moved on.
    std::size_t firstLine = 0;        // the file's line number of the first row
};

// Only the prefix is compared here; that the first field is the magic and nothing more, with a
// version after it, is left to open().
bool looksLikeCounts(const InputFile& input) { return input.text().starts_with(kCountsMagic); }

std::string whyNotCounts(const InputFile&) { return "does not start with " + std::string(kCountsMagic); }

OpenedSource openCounts(const SourceRequest& request) {
    InputFile& input = *request.input;
    // What is needed of the input is asked before release() gives up its handle.
    const bool canSeek = input.canSeek();
    const std::string name = input.displayName();
    hFILE* raw = input.release();
    BGZF* stream = bgzf_hopen(raw, "r");
    if (stream == nullptr) {
        // A failed bgzf_hopen leaves the handle with the caller, so it is closed here. After a
        // success the stream owns it, and bgzf_close closes both.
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
    // The flag is false for plain text and ordinary gzip, which have no such block, and for input
    // that cannot seek, where the end cannot be looked at in advance. Those go on to the thread
    // choices below, where a shared pool goes before threads of the stream's own.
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
    // With "a<TAB>b" the first call gives "a" and sets more, the second gives "b" and clears it.
    // With "a<TAB>" the second call gives an empty field, so a trailing tab counts as one more
    // column. Without a tab find returns npos, and substr then takes the whole rest.
    const std::size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    more = tab != std::string_view::npos;
    rest = more ? rest.substr(tab + 1) : std::string_view();
    return field;
}

// Too large is kept apart from not a number so that a well-formed count past the limit gets a
// message of its own.
enum class Number { kWhole, kNotWhole, kTooLarge };

// A whole number in decimal digits; kTooLarge for one past what T holds.
template <typename T>
Number readNumber(std::string_view text, T& value) {
    // from_chars skips no white space and takes no '+', and it takes a '-' only where T is signed.
    // For an unsigned T "-1" therefore stops at the first character and is not whole.
    if (text.empty() || text.front() == '+') return Number::kNotWhole;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Tested before the range: from_chars moves past all the digits even when they overflow. For
    // 64 unsigned bits "18446744073709551616" ends at the text's end and is too large, while the
    // same digits followed by "x" are not whole.
    if (end != text.data() + text.size()) return Number::kNotWhole;
    if (error == std::errc::result_out_of_range) return Number::kTooLarge;
    return error == std::errc{} ? Number::kWhole : Number::kNotWhole;
}

// For callers that need no separate message for a number too large: it is refused like any other
// bad text.
template <typename T>
bool isWhole(std::string_view text, T& value) {
    return readNumber(text, value) == Number::kWhole;
}

std::string at(std::size_t line) { return "line " + std::to_string(line) + ": "; }

std::string countOf(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

constexpr const char* kPast64 = " is past 2^64 - 1 = 18446744073709551615, the largest count a counts file holds";

// Splits a whole line into its tab-separated fields.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    // The result has at least one field, an empty one for an empty line, so callers may read
    // fields[0] and take subspan(1) without a check.
    std::vector<std::string_view> fields;
    bool more = true;
    while (more) fields.push_back(nextField(line, more));
    return fields;
}

// What is wrong with a line's end or its being there at all, among the
// rows: a carriage return, a blank line, a '#' line.
std::optional<std::string> strayLine(std::string_view line, bool amongRows) {
    // Lines come without their '\n', so a Windows line end shows as a last '\r'. It is tested
    // first, for header lines too, as it would otherwise surface as a puzzling fault in the last
    // field.
    if (!line.empty() && line.back() == '\r') {
        return "the line ends in a carriage return (\\r): the file has Windows line ends (CRLF), where a counts file "
               "has \\n alone; convert them first (e.g. dos2unix)";
    }
    // The header's '#' lines are legitimate and their content is judged by open(), so the two
    // tests below are for rows alone.
    if (!amongRows) return std::nullopt;
    if (line.empty()) return std::string("a blank line after the header line, where only rows come");
    if (line.front() == '#') {
        return "a line starting with '#' after the header line, where only rows (and, from version 2, the end line "
               "last) come: " +
               quoted(line);
    }
    return std::nullopt;
}

// A population's label as the tables can hold it: not empty, and none of
// the white space that would break their columns or lines.
std::optional<std::string> badLabel(const std::string& label, std::size_t population) {
    // The label arrives unescaped. A field written with the escape \t passes unescapeCountsText
    // and is refused here, once it has become a real tab.
    const std::string which = "the label of population " + std::to_string(population);
    if (label.empty()) return which + " is empty";
    for (const auto& [c, written] :
         {std::pair{'\t', "a tab (\\t)"}, std::pair{'\n', "a line feed (\\n)"}, std::pair{'\r', "a carriage return (\\r)"}}) {
        if (label.find(c) != std::string::npos) {
            return which + " holds " + written +
                   ", which no population label may hold: the tables are tab-separated "
                   "lines";
        }
    }
    return std::nullopt;
}

// The lines of version 2 on, after the title.
bool readPassOnly(std::span<const std::string_view> values, TallyBasis& basis) {
    if (values[0] != "yes" && values[0] != "no") return false;
    basis.passOnly = values[0] == "yes";
    return true;
}

bool isDigest(std::string_view text) {
    // Lower case only: the same digest in capitals is refused.
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool readPlaced(std::span<const std::string_view> values, TallyBasis& basis) {
    if (!isWhole(values[0], basis.placed) || !isDigest(values[1])) return false;
    basis.placedDigest = values[1];
    return true;
}

bool readLeftOut(std::span<const std::string_view> values, TallyBasis& basis) {
    if (!isWhole(values[0], basis.leftOut) || !isDigest(values[1])) return false;
    basis.leftOutDigest = values[1];
    return true;
}

bool readRegions(std::span<const std::string_view> values, TallyBasis& basis) {
    // An empty field unescapes to an empty text and is accepted, meaning that no regions were
    // given. Only a bad escape leaves no value.
    const std::optional<std::string> text = unescapeCountsText(values[0]);
    if (text) basis.regions = *text;
    return text.has_value();
}

bool readRegionsFile(std::span<const std::string_view> values, TallyBasis& basis) {
    const std::optional<std::string> text = unescapeCountsText(values[0]);
    if (text) basis.regionsFile = *text;
    return text.has_value();
}

// The number in each row must match what its reader indexes: 2 for the readers that use values[1].
// The third entry completes the message "not a ... line" in open().
constexpr CountsBasisLine kBasisLines[] = {
    {kCountsPassOnly, 1, "yes or no", readPassOnly},
    {kCountsPlaced, 2, "the number of individuals placed and their digest", readPlaced},
    {kCountsLeftOut, 2, "the number of samples left out and their digest", readLeftOut},
    {kCountsRegions, 1, "the regions read", readRegions},
    {kCountsRegionsFile, 1, "the regions file read", readRegionsFile},
};

// Every version this nuvex reads, the one it writes last. Version 1 holds
// the populations and the rows; version 2 adds what decided the counts and
// the end line.
constexpr CountsVersionReading kVersions[] = {
    {1, {}, false},
    {2, kBasisLines, true},
};
// Raising the written version without adding its row at the end of the table stops the build. The
// rows must also stay in ascending order, as open() names the first as the oldest version read.
static_assert(kVersions[std::size(kVersions) - 1].version == kCountsVersion, "the version written is read");

// The pointer is into the static table, so the source can keep it without owning it. Null means a
// version this table does not list.
const CountsVersionReading* readingOf(int version) {
    for (const CountsVersionReading& reading : kVersions) {
        if (reading.version == version) return &reading;
    }
    return nullptr;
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

// Returns the message of the row's first fault, or nothing when the row is good. `site` is the
// row's place in the tally, while lineNumber serves the messages alone. `variant` must not be null
// when header.variants is set. On a fault the label and the counts of earlier populations may
// already be written, so the outputs are of use only after a success.
std::optional<std::string> parseCountsRow(std::string_view line, std::size_t lineNumber, const CountsHeader& header,
                                          std::size_t site, Tally& tally, std::int64_t& label, VariantSite* variant) {
    const std::string where = at(lineNumber);
    if (auto stray = strayLine(line, true)) return where + *stray;
    bool more = true;
    std::string_view rest = line;
    // Once the last field is taken, further calls give nothing instead of an empty field. A
    // missing column is thus told from an empty one, and testing the last of a group, such as alt,
    // proves that those before it are there.
    auto field = [&]() -> std::optional<std::string_view> {
        if (!more) return std::nullopt;
        return nextField(rest, more);
    };
    if (header.variants) {
        const auto chrom = field();
        const auto pos = field();
        const auto id = field();
        const auto ref = field();
        const auto alt = field();
        if (!alt) return where + "the row ends before its alt column (is the file cut short?)";
        // As a VCF's reader refuses them: each allele once, a named contig.
        if (chrom->empty()) return where + "the chrom column is empty";
        if (!isWhole(*pos, label)) return where + "the position " + quoted(*pos) + " is not a whole number";
        // An allele that stands for none (<NON_REF>, <*>, PLINK's 0) may come
        // more than once, as the readers take it.
        std::vector<std::string_view> seen;
        // The callback cannot stop forEachAllele, so the first repeat is kept and the remaining
        // alleles are passed over.
        std::optional<std::string_view> repeated;
        forEachAllele(*ref, *alt, [&](std::string_view allele) {
            if (repeated) return;
            if (std::find(seen.begin(), seen.end(), allele) != seen.end()) repeated = allele;
            // An allele that stands for none is never put in the list, so a second one finds no
            // match.
            if (!isNoAllele(allele)) seen.push_back(allele);
        });
        if (repeated) return where + "ALT " + quoted(*repeated) + " repeats an allele of the row";
        *variant = VariantSite{std::string(*chrom),    label, std::string(*id), std::string(*ref), std::string(*alt),
                               readByIndex(*ref, *alt)};
    } else {
        const auto text = field();
        if (!text || !isWhole(*text, label)) {
            return where + "the site label " + quoted(text ? *text : "") + " is not a whole number";
        }
    }
    for (std::size_t p = 0; p < header.populations.size(); ++p) {
        const std::string population = "population " + std::to_string(p + 1);
        const std::uint64_t individuals = header.populations[p].individuals;
        const auto genotypes = field();
        const auto missingText = field();
        if (!missingText) return where + "the row ends before the counts of " + population + " (is the file cut short?)";
        GenotypeCounts counts{};
        std::uint64_t sum = 0;
        // "." is the one way to write that no genotype is present, and leaves the counts at zero.
        // An empty cell goes into the loop and is refused.
        if (*genotypes != ".") {
            std::string_view cells = *genotypes;
            // Symbol indices start at 1 here, 0 marking a byte that is no symbol, so any first
            // symbol passes the order test.
            int last = 0;
            while (true) {
                const std::size_t comma = cells.find(',');
                const std::string_view cell = cells.substr(0, comma);
                // Three characters are the shortest cell: a symbol, the colon and one digit. A
                // shorter one, such as the empty cell that a trailing comma leaves, gets 0 and is
                // refused below.
                const int symbol =
                    cell.size() >= 3 && cell[1] == ':' ? kSymbolIndexByByte[static_cast<unsigned char>(cell[0])] : 0;
                std::uint64_t n = 0;
                const Number read = symbol == 0 ? Number::kNotWhole : readNumber(cell.substr(2), n);
                if (read == Number::kTooLarge) {
                    return where + "the genotype count " + quoted(cell) + " of " + population + kPast64;
                }
                if (read != Number::kWhole || n == 0) {
                    return where + "the genotype count " + quoted(cell) + " of " + population +
                           " is not SYMBOL:COUNT with a genotype symbol and a count of at least 1";
                }
                // Strictly rising order also rules out a symbol given twice, whose second count
                // would replace the first while the sum held both.
                if (symbol <= last)
                    return where + "the genotype counts of " + population + " are not in symbol order, each once";
                // Each count at most the population's size (which fits the
                // tally's 32 bits), so that their sum cannot wrap.
                if (n > individuals) {
                    return where + "the genotype count " + quoted(cell) + " of " + population + " is more than its " +
                           countOf(individuals, "individual", "individuals");
                }
                last = symbol;
                // The narrowing loses nothing: n is at most individuals, which open() limits to
                // kMax32.
                counts[static_cast<std::size_t>(symbol)] = static_cast<std::uint32_t>(n);
                sum += n;
                if (comma == std::string_view::npos) break;
                cells = cells.substr(comma + 1);
            }
        }
        std::uint64_t missing = 0;
        const Number read = readNumber(*missingText, missing);
        if (read == Number::kTooLarge)
            return where + "the missing count " + quoted(*missingText) + " of " + population + kPast64;
        if (read != Number::kWhole) {
            return where + "the missing count " + quoted(*missingText) + " of " + population + " is not a whole number";
        }
        // The sum is tested first so that the unsigned subtraction cannot wrap. With 10
        // individuals and counts of 4 and 5 the sum is 9, so missing must be exactly 1.
        if (sum > individuals || missing != individuals - sum) {
            return where + "the counts of " + population + " (" + std::to_string(sum) + " genotyped, " +
                   std::to_string(missing) + " missing) do not add up to its " +
                   countOf(individuals, "individual", "individuals");
        }
        // The missing count has served as a check and is not passed on: counts[0] stays zero.
        tally.populations[p].setSite(site, counts);
    }
    // A tab after the last expected field leaves `more` set, even with nothing behind it.
    if (more) return where + "the row has more columns than the header line";
    return std::nullopt;
}

CountsSource::CountsSource(BGZF* stream, std::string name, bool lacksEndBlock)
    : stream_(stream), name_(std::move(name)), lacksEndBlock_(lacksEndBlock), lines_(stream) {}

CountsSource::~CountsSource() {
    // Closes the file beneath the stream as well.
    if (stream_ != nullptr) (void)bgzf_close(stream_);
}

std::optional<InputError> CountsSource::endProblem() const {
    // A compressed file ends with an empty block: without it the file was
    // cut short. This is told first, as it does not depend on how far the
    // decompression threads had gone when the data gave out.
    if (lacksEndBlock_) {
        return malformed(
            "after line " + std::to_string(lineNumber_) + ": the compressed file has no end-of-file block (is it cut short?)",
            kFormatName);
    }
    // The line reader returns false both at a proper end and on a read failure; this tells them
    // apart.
    if (lines_.failed()) {
        return InputError{InputErrorKind::kUnreadable,
                          "after line " + std::to_string(lineNumber_) + ": its compressed data is damaged or cut short",
                          kFormatName};
    }
    return std::nullopt;
}

// A file cut short often breaks off inside a line, which then looks malformed. The cut is the real
// cause, so it replaces the line's own message. A value is returned in every case, which lets
// open() dereference the result.
std::optional<InputError> CountsSource::error(std::size_t line, const std::string& what) const {
    if (auto problem = endProblem()) return problem;
    return malformed(at(line) + what, kFormatName);
}

std::optional<InputError> CountsSource::open() {
    std::string_view line;
    // The next header line, checked for a Windows line end.
    std::optional<InputError> stray;
    // False has two causes, the end of the file and a Windows line end. `ended` below tells them
    // apart by `stray`, and otherwise names the line after the last one read, where the missing
    // line was due.
    auto next = [&] {
        if (!lines_.next(line)) return false;
        ++lineNumber_;
        if (auto what = strayLine(line, false)) stray = error(lineNumber_, *what);
        return !stray;
    };
    const auto ended = [&](const std::string& what) { return stray ? stray : error(lineNumber_ + 1, what); };
    if (!next()) return stray ? stray : error(1, "the file is empty");
    {
        const std::vector<std::string_view> fields = fieldsOf(line);
        int version = 0;
        // The version is refused before any other header line is read, since it decides which
        // lines must follow.
        if (fields[0] != kCountsMagic || fields.size() != 2 || !isWhole(fields[1], version)) {
            return error(1, "the first line is not '" + std::string(kCountsMagic) + "' and a format version");
        }
        reading_ = readingOf(version);
        if (reading_ == nullptr) {
            return error(1, "it is of counts format version " + std::to_string(version) + "; this nuvex reads versions " +
                                std::to_string(kVersions[0].version) + " to " + std::to_string(kCountsVersion));
        }
        header_.version = version;
    }
    if (!next()) return ended("the file ends before its title line (is it cut short?)");
    {
        const std::vector<std::string_view> fields = fieldsOf(line);
        std::optional<std::string> title;
        if (fields.size() == 2 && fields[0] == kCountsTitle) title = unescapeCountsText(fields[1]);
        if (!title) return error(lineNumber_, "not a title line ('" + std::string(kCountsTitle) + "' and the title)");
        // The file holds the title without its line end, which is put back here.
        header_.title = *title + "\n";
    }
    // What decided the counts, line by line; "." throughout where the file
    // was written from one that did not record it.
    header_.basis.recorded = !reading_->basisLines.empty();
    std::size_t notRecorded = 0;
    for (std::size_t k = 0; k < reading_->basisLines.size(); ++k) {
        const CountsBasisLine& expected = reading_->basisLines[k];
        if (!next()) return ended("the file ends before its " + std::string(expected.key) + " line (is it cut short?)");
        const std::vector<std::string_view> fields = fieldsOf(line);
        const std::span<const std::string_view> values = std::span(fields).subspan(1);
        // A line counts as not recorded only when it has the right number of values and each of
        // them is ".".
        const bool dots = fields.size() == expected.values + 1 &&
                          std::all_of(values.begin(), values.end(), [](std::string_view v) { return v == kCountsNotRecorded; });
        notRecorded += dots ? 1 : 0;
        // The order matters: the reader runs only after the number of fields is known to be right,
        // and not at all for a line of dots.
        if (fields[0] != expected.key || fields.size() != expected.values + 1 ||
            (!dots && !expected.read(values, header_.basis))) {
            return error(lineNumber_, "not a " + std::string(expected.key.substr(1)) + " line ('" + std::string(expected.key) +
                                          "' and " + expected.holds + ", or '.' where not recorded)");
        }
        // After line k the lines of dots must number 0 or k + 1. Dots on the first line and a
        // value on the second give 1 where 2 is needed, as does a value followed by dots, so a
        // mixture is found at the line where it begins.
        if (notRecorded != 0 && notRecorded != k + 1) {
            return error(lineNumber_, "'.' (not recorded) on some of the lines of what decided the counts but not on all");
        }
    }
    if (notRecorded != 0) {
        // Lines of dots were never given to a reader; the basis is set back to its defaults and
        // marked as not recorded.
        header_.basis = TallyBasis{};
        header_.basis.recorded = false;
    }
    while (true) {
        if (!next()) return ended("the file ends before its header line (is it cut short?)");
        // The first line without a '#' ends the population lines. It stays in `line` and is
        // checked as the header line after the loop.
        if (line.empty() || line.front() != '#') break;
        const std::vector<std::string_view> fields = fieldsOf(line);
        std::optional<std::string> label;
        std::size_t number = 0;
        std::uint64_t individuals = 0;
        // The label is set only for a line of four fields with the right key, so the tests on it
        // below also guard the use of fields[1] and fields[3].
        if (fields.size() == 4 && fields[0] == kCountsPopulation) label = unescapeCountsText(fields[2]);
        const Number size = label ? readNumber(fields[3], individuals) : Number::kNotWhole;
        if (!label || !isWhole(fields[1], number) || size == Number::kNotWhole) {
            return error(lineNumber_, "not a population line ('" + std::string(kCountsPopulation) +
                                          "', its number, its label and its number of individuals)");
        }
        // Numbers must run 1, 2, 3 and so on, because the genotypes_P and missing_P columns are
        // matched to populations by place.
        if (number != header_.populations.size() + 1) {
            return error(lineNumber_, "population " + std::to_string(number) + " where population " +
                                          std::to_string(header_.populations.size() + 1) + " was due");
        }
        if (auto bad = badLabel(*label, number)) return error(lineNumber_, *bad);
        // A population's counts are held in 32 bits at most.
        if (size == Number::kTooLarge || individuals > kMax32) {
            InputError tooLarge =
                *error(lineNumber_, "population " + std::to_string(number) + " has " + std::string(fields[3]) +
                                        " individuals, more than the " + std::to_string(kMax32) + " a population can hold");
            // The line is well formed but asks for more than can be held, so the error is given a
            // kind of its own and names no format.
            tooLarge.kind = InputErrorKind::kTooLarge;
            tooLarge.format.clear();
            return tooLarge;
        }
        header_.populations.push_back({*label, individuals});
    }
    if (header_.populations.empty()) return error(lineNumber_, "there is no population line before the header line");
    // Only the first column chooses between the two layouts. The full header is then built anew
    // and compared as a whole, so a wrong, absent or reordered column is refused, and the rows can
    // be read by place alone.
    header_.variants = line.substr(0, line.find('\t')) == "chrom";
    const std::string columns = countsColumns(header_.variants, header_.populations.size());
    if (std::string(line) + '\n' != columns) {
        return error(lineNumber_, "the header line is not that of " +
                                      countOf(header_.populations.size(), "population", "populations") + ": " +
                                      quoted(columns));
    }
    return std::nullopt;
}

std::unique_ptr<SourceChunk> CountsSource::fetch(std::optional<InputError>& failure) {
    // Set at the end of the data or at the end line; from then on the stream is not read again.
    if (ended_) return nullptr;
    auto chunk = std::make_unique<LinesChunk>();
    chunk->firstLine = lineNumber_ + 1;
    const std::size_t wanted = blockSitesFor(header_.populations.size());
    std::string_view line;
    bool endLine = false;
    while (chunk->starts.size() < wanted) {
        if (!lines_.next(line)) {
            // Rows gathered before the end still form a last, shorter chunk, provided the checks
            // below pass.
            ended_ = true;
            break;
        }
        ++lineNumber_;
        // The key must stand alone or be followed by a tab. Other text that merely begins with it
        // is kept as a row, which decode() refuses for its '#'. In version 1 an end line is
        // treated that way too.
        if (reading_->endLine && line.starts_with(kCountsEnd) &&
            (line.size() == kCountsEnd.size() || line[kCountsEnd.size()] == '\t')) {
            ended_ = endLine = true;
            break;
        }
        chunk->starts.push_back(chunk->text.size());
        chunk->text.append(line);
        chunk->text.push_back('\n');
    }
    // Added before endLineProblem runs, as it compares the end line with this total, the present
    // chunk's rows included.
    rows_ += chunk->starts.size();
    if (endLine) failure = endLineProblem(line);
    readTo(lines_.bytesTaken());
    if (ended_ && !failure) {
        failure = endProblem();
        // Version 2 can show a cut that falls neatly between two rows, even in uncompressed text.
        // Version 1 has no end line to miss, so there only the checks of endProblem apply.
        if (!failure && reading_->endLine && !endLine) {
            failure = malformed("after line " + std::to_string(lineNumber_) + ": the file ends without its end line ('" +
                                    std::string(kCountsEnd) + "' and the number of rows): it is cut short",
                                kFormatName);
        }
    }
    // A fault at the end withholds this chunk's rows too, so the caller gets the error in their
    // place.
    if (failure) return nullptr;
    // The end can fall exactly between two chunks, and the fetch that meets it then has no rows to
    // give.
    if (chunk->starts.empty()) return nullptr;
    return chunk;
}

std::optional<InputError> CountsSource::endLineProblem(std::string_view line) {
    // Kept because lineNumber_ moves on when another line follows, and the message names both.
    const std::size_t endAt = lineNumber_;
    if (auto what = strayLine(line, false)) return error(endAt, *what);
    const std::vector<std::string_view> fields = fieldsOf(line);
    std::uint64_t rows = 0;
    if (fields.size() != 2 || !isWhole(fields[1], rows)) {
        return error(endAt, "not an end line ('" + std::string(kCountsEnd) + "' and the number of rows)");
    }
    // rows_ covers all the chunks fetched, not the last alone: an end line of 120 after 100 rows
    // is refused.
    if (rows != rows_) {
        return error(endAt, "the end line counts " + countOf(rows, "row", "rows") + " where the file holds " +
                                std::to_string(rows_) + " (is a part of it lost?)");
    }
    std::string_view after;
    // This read has a second use: it takes the stream to its end, so that endProblem below can
    // report data that fail after the end line.
    if (lines_.next(after)) {
        ++lineNumber_;
        return error(lineNumber_, std::string(after.empty() ? "a blank line" : "a line") + " after the end line (line " +
                                      std::to_string(endAt) + "), which is the file's last");
    }
    return endProblem();
}

std::optional<InputError> CountsSource::decode(SourceChunk& raw, SiteBlock& block) const {
    const auto& chunk = static_cast<const LinesChunk&>(raw);
    const std::size_t count = chunk.starts.size();
    // A block that already has the right number of populations keeps them, and its counts are
    // overwritten site by site. Otherwise they are built from the header, with the sizes the rows
    // are checked against.
    if (block.own.populations.size() != header_.populations.size()) {
        block.own.populations.clear();
        for (const PopulationInfo& population : header_.populations) {
            block.own.populations.emplace_back(population.label).setIndividuals(population.individuals);
        }
    }
    block.own.nSites = count;
    block.labels.resize(count);
    // Emptied when the file has only site labels; the rows are then parsed with a null variant.
    block.variants.resize(header_.variants ? count : 0);
    for (std::size_t r = 0; r < count; ++r) {
        // The last row has no next start, so it ends with the text. The one taken off the length
        // below is the row's line feed.
        const std::size_t end = r + 1 < count ? chunk.starts[r + 1] : chunk.text.size();
        const std::string_view line(chunk.text.data() + chunk.starts[r], end - chunk.starts[r] - 1);
        if (auto problem = parseCountsRow(line, chunk.firstLine + r, header_, r, block.own, block.labels[r],
                                          header_.variants ? &block.variants[r] : nullptr)) {
            return malformed(*problem, kFormatName);
        }
    }
    // The counts were written into the block's own tally from site 0, so the block covers that
    // tally from its start.
    block.tally = &block.own;
    block.firstInTally = 0;
    block.count = count;
    return std::nullopt;
}

}  // namespace nuvex
