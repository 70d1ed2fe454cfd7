/*
 * Turns one VCF text line into a VariantRecord, or into an error that names the place. LineScanner
 * walks a pointer along the line: the fixed columns are cut at tabs, REF and ALT become one code
 * per allele index, FORMAT gives the place of GT, and then the sample fields are turned into
 * genotype symbols through tables. The order matters, since calls are looked up through the allele
 * codes and the GT index found before them. Records to be skipped, and those without GT, have only
 * their sample columns counted. vcfLinePos stands apart and reads just the second column.
 */
#include "input/vcf/vcf_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "input/input_error.h"
#include "input/vcf/allele_code.h"

namespace nuvex {

namespace {

constexpr std::size_t kFixedColumns = 8;  // CHROM POS ID REF ALT QUAL FILTER INFO

// The starting point for the class table that readCalls completes per record: '.' is 0, and all
// else, digits included, counts as other until the record's alleles are known.
constexpr std::array<std::uint8_t, 256> kBaseByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(kOtherByte);
    table['.'] = 0;
    return table;
}();

constexpr std::array<bool, 256> kIsGtSeparator = [] {
    std::array<bool, 256> table{};
    table['/'] = table['|'] = true;
    return table;
}();

// A non-negative decimal number of at most 18 digits.
std::optional<std::int64_t> parseNumber(std::string_view text) {
    constexpr std::size_t kMaxDigits = 18;
    // Eighteen nines stay below the int64 maximum of about 9.2e18, so the sum below cannot
    // overflow. A sign or a blank is refused as a non-digit.
    if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Serves for one line only: run() does not reset located_ and the other members. It keeps pointers
// into the line and references to the context and the record, so these must outlive it.
class LineScanner {
public:
    LineScanner(std::string_view line, const VcfLineContext& context, VariantRecord& record)
        : context_(context), record_(record), begin_(line.data()), end_(line.data() + line.size()) {
        // The test for an empty line keeps end_[-1] from reading before the buffer.
        if (end_ != begin_ && end_[-1] == '\r') --end_;
    }

    std::optional<InputError> run() {
        // The caller may pass the same record for line after line, so what the last one left is
        // cleared.
        record_.symbols.clear();
        record_.missingCalls = 0;
        record_.counted = false;
        record_.skipped = false;
        record_.skipReason = SkipReason::kNone;
        record_.byIndex = false;
        std::array<std::string_view, kFixedColumns> fixed;
        const char* p = begin_;
        for (std::size_t k = 0; k < kFixedColumns; ++k) {
            const char* tab = findTab(p);
            fixed[k] = std::string_view(p, static_cast<std::size_t>(tab - p));
            // Only the eighth column may end the line. "chr1\t3050" stops at k = 1 and is reported
            // as 2 columns; an empty line counts as 1 column.
            if (tab == end_ && k + 1 < kFixedColumns) {
                return fail(std::to_string(k + 1) + (k == 0 ? " column" : " columns") +
                            ", but a record has 8 fixed columns (CHROM to INFO)" + sampleColumnsWanted());
            }
            p = tab == end_ ? end_ : tab + 1;
            if (k + 1 == kFixedColumns) hasFormat_ = tab != end_;
        }
        if (fixed[0].empty()) return fail("CHROM is empty");
        const std::optional<std::int64_t> pos = parseNumber(fixed[1]);
        if (!pos) return fail("POS " + quoted(fixed[1]) + " is not a number");
        record_.chrom.assign(fixed[0]);
        record_.pos = *pos;
        // From here on where() may name the locus. Set any earlier, it could print the CHROM and
        // POS left by the record before.
        located_ = true;
        record_.id.assign(fixed[2]);
        record_.ref.assign(fixed[3]);
        record_.alt.assign(fixed[4]);

        std::string_view format;
        if (hasFormat_) {
            const char* tab = findTab(p);
            format = std::string_view(p, static_cast<std::size_t>(tab - p));
            hasSampleColumns_ = tab != end_;
            samplesBegin_ = hasSampleColumns_ ? tab + 1 : end_;
        }
        const std::size_t nSamples = context_.samples.size();
        if (std::optional<InputError> error = readAlleles(fixed[3], fixed[4])) return error;
        // Too many alleles is tested first, so a record that also fails FILTER is given that
        // reason and not kFiltered.
        if (tooManyAlleles_) {
            skip(SkipReason::kTooManyAlleles);
        } else if (context_.passOnly && fixed[6] != "PASS" && fixed[6] != ".") {
            skip(SkipReason::kFiltered);
        }
        gtIndex_ = subfieldIndex(format, "GT");
        // The second search starts past the first GT: for "GT:DP:GT" it looks in "DP:GT" and finds
        // index 1. The error comes even for a record that is to be skipped.
        if (gtIndex_ >= 0 && subfieldIndex(format.substr(gtStart(format)), "GT") >= 0) {
            return fail("FORMAT " + quoted(format) + " holds GT twice");
        }
        if (record_.skipped || nSamples == 0 || gtIndex_ < 0) {
            // No call to read, but the columns must still agree with the header.
            const std::size_t columns = sampleColumns();
            if (columns != nSamples) return sampleCountError(columns);
            // Without GT every sample is missing: 5 samples give 5 zeros and missingCalls 5. A
            // skipped record's symbols stay empty, so its count is 0.
            if (!record_.skipped) record_.symbols.assign(nSamples, 0);
            record_.missingCalls = record_.symbols.size();
            return std::nullopt;
        }
        record_.symbols.resize(nSamples);
        // GT is known to be in FORMAT here, so a length of 2 means it is alone there, which the
        // quick paths in readCalls need.
        std::optional<InputError> error = readCalls(format.size() == 2);
        if (error) return error;
        record_.missingCalls = static_cast<std::size_t>(std::count(record_.symbols.begin(), record_.symbols.end(), 0));
        return std::nullopt;
    }

private:
    const char* findTab(const char* p) const {
        const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end_ - p));
        return tab == nullptr ? end_ : static_cast<const char*>(tab);
    }

    std::size_t countTabs(const char* p) const { return static_cast<std::size_t>(std::count(p, end_, '\t')); }

    // The allele of each allele index, whether the record is read by index
    // and whether it has too many alleles. An allele that repeats another is
    // an error.
    std::optional<InputError> readAlleles(std::string_view ref, std::string_view alt) {
        RecordAlleles alleles(alleles_);
        std::optional<std::string_view> repeated;
        forEachAllele(ref, alt, [&](std::string_view allele) {
            if (!repeated && !alleles.add(allele)) repeated = allele;
        });
        if (repeated) return fail(repeatedAlleleText(*repeated));
        alleles.finish();
        record_.byIndex = alleles.byIndex();
        tooManyAlleles_ = alleles.tooMany();
        // Alleles read by index get a second look for repeats, made over the REF and ALT text. A
        // record with too many alleles goes without it, as it will be skipped.
        if (record_.byIndex && !tooManyAlleles_) {
            if (const std::string_view repeated = repeatedLongAllele(ref, alt); !repeated.empty()) {
                return fail(repeatedAlleleText(repeated));
            }
        }
        return std::nullopt;
    }

    void skip(SkipReason reason) {
        record_.skipped = true;
        record_.skipReason = reason;
    }

    // Where the subfields after the first GT start (the end when GT is last).
    static std::size_t gtStart(std::string_view format) {
        // Steps over index + 1 colons. In "DP:GT:AD" GT has index 1, so start goes 0, 3, 6 and
        // "AD" is left.
        const int index = subfieldIndex(format, "GT");
        std::size_t start = 0;
        for (int k = 0; k <= index; ++k) {
            const std::size_t colon = format.find(':', start);
            if (colon == std::string_view::npos) return format.size();
            start = colon + 1;
        }
        return start;
    }

    // Compares whole subfields, so "PGT" is not taken for "GT": "DP:PGT:GT" gives 2. Returns -1
    // when the key is absent, as with an empty FORMAT.
    static int subfieldIndex(std::string_view format, std::string_view key) {
        int index = 0;
        std::size_t start = 0;
        while (true) {
            const std::size_t colon = format.find(':', start);
            if (format.substr(start, colon == std::string_view::npos ? format.npos : colon - start) == key) return index;
            if (colon == std::string_view::npos) return -1;
            start = colon + 1;
            ++index;
        }
    }

    std::size_t sampleColumns() const { return hasSampleColumns_ ? 1 + countTabs(samplesBegin_) : 0; }

    // Its loop over the calls is where a VCF's time goes, and its speed
    // moved by a sixth with where the code before it happened to end: the
    // function starts on a cache line of its own, so that the loop's place
    // does not hang on the rest of the program.
    [[gnu::aligned(64)]] std::optional<InputError> readCalls(bool gtOnly) {
        const std::size_t nSamples = context_.samples.size();
        if (!hasSampleColumns_) return sampleCountError(0);
        // Digit -> allele for this record's alleles; any other digit is past ALT.
        std::array<std::uint8_t, 256> byteClass = kBaseByteClass;
        for (int d = 0; d <= 9; ++d) {
            byteClass[static_cast<std::size_t>('0' + d)] =
                static_cast<std::size_t>(d) < alleles_.size() ? alleles_[static_cast<std::size_t>(d)] : kPastAlt;
        }
        std::uint8_t* out = record_.symbols.data();
        const char* p = samplesBegin_;
        std::size_t i = 0;
        // Every field three bytes long, as in most files: calls sit four
        // bytes apart and need no search for the tab.
        if (gtOnly && static_cast<std::size_t>(end_ - p) + 1 == 4 * nSamples) {
            // Three samples "0/1\t1/1\t./." take 11 bytes, and 11 + 1 = 4 * 3. A longer and a
            // shorter field can give the same sum, so separator and tab are still checked at each
            // call. The last sample is left to the next loop, as its p[3] would lie past the line.
            for (; i + 1 < nSamples; ++i, p += 4) {
                const std::uint8_t symbol =
                    kSymbolOfClasses[byteClass[static_cast<unsigned char>(p[0])]][byteClass[static_cast<unsigned char>(p[2])]];
                // On a break i and p still stand at the field not read, and the loop below goes on
                // from there.
                if (symbol >= kIndexError || !kIsGtSeparator[static_cast<unsigned char>(p[1])] || p[3] != '\t') break;
                out[i] = symbol;
            }
        }
        // Tells a line that has ended from one whose last byte is a tab: p is end_ in both, but
        // after the tab one more, empty column follows.
        bool lineEnded = false;
        for (; i < nSamples; ++i) {
            if (lineEnded) return sampleCountError(i);
            // The common call, "x/y" or "x|y" with one-digit alleles and GT
            // alone in FORMAT, is read from a table.
            if (gtOnly && end_ - p >= 3 && kIsGtSeparator[static_cast<unsigned char>(p[1])]) {
                const bool last = end_ - p == 3;
                // Another byte here means a longer field, such as "0/10" or "0/1/1", which is left
                // to readCall.
                if (last || p[3] == '\t') {
                    const std::uint8_t symbol = kSymbolOfClasses[byteClass[static_cast<unsigned char>(p[0])]]
                                                                [byteClass[static_cast<unsigned char>(p[2])]];
                    // Values from kIndexError up are no genotype symbol; readCall then reads the
                    // field again to settle it or to word the error.
                    if (symbol < kIndexError) {
                        out[i] = symbol;
                        if (last) {
                            p = end_;
                            lineEnded = true;
                        } else {
                            p += 4;
                        }
                        continue;
                    }
                }
            }
            const char* tab = findTab(p);
            std::optional<InputError> error = readCall(std::string_view(p, static_cast<std::size_t>(tab - p)), i, out[i]);
            if (error) return error;
            lineEnded = tab == end_;
            p = lineEnded ? end_ : tab + 1;
        }
        // Adds the fields read to those left: with 2 samples and 4 columns p is at the third, one
        // tab remains, and 2 + 1 + 1 = 4.
        if (!lineEnded) return sampleCountError(nSamples + 1 + countTabs(p));
        return std::nullopt;
    }

    // One sample's field: finds its GT subfield and reads the call.
    std::optional<InputError> readCall(std::string_view field, std::size_t sample, std::uint8_t& symbol) {
        symbol = 0;
        const int gtIndex = gtIndex_;
        std::size_t start = 0;
        for (int k = 0; k < gtIndex; ++k) {
            const std::size_t colon = field.find(':', start);
            if (colon == std::string_view::npos) return std::nullopt;  // the field stops before GT
            start = colon + 1;
        }
        const std::size_t colon = field.find(':', start);
        const std::string_view gt = field.substr(start, colon == std::string_view::npos ? field.npos : colon - start);
        if (gt.empty()) return std::nullopt;
        std::array<std::uint8_t, 2> called{};
        std::size_t ploidy = 0;
        bool missing = false;
        // VCF 4.4 may write the first allele's phase too ("/0|1", "|0/1"):
        // one leading indicator says nothing of the call.
        std::size_t i = kIsGtSeparator[static_cast<unsigned char>(gt[0])] && gt.size() > 1 ? 1 : 0;
        // Takes one allele per turn. For "0/1" j stops at 1 and then at 3, the end, which makes
        // ploidy 2. A '.' does not stop the loop, so the other alleles are still checked against
        // the record.
        while (true) {
            std::size_t j = i;
            while (j < gt.size() && !kIsGtSeparator[static_cast<unsigned char>(gt[j])]) ++j;
            const std::string_view allele = gt.substr(i, j - i);
            if (allele == ".") {
                missing = true;
            } else {
                // An empty allele, as in "0/" or "0//1", is no number and is refused here, as is
                // an index of ten digits or more.
                const std::optional<std::int64_t> index = allele.size() > 9 ? std::nullopt : parseNumber(allele);
                if (!index) return fail("the GT " + quoted(gt) + " of " + sampleText(sample) + " is not a genotype");
                if (static_cast<std::size_t>(*index) >= alleles_.size()) {
                    return fail("the GT " + quoted(gt) + " of " + sampleText(sample) + " names allele " +
                                std::to_string(*index) + ", but the record has " + recordAllelesText(alleles_.size()));
                }
                if (ploidy < 2) called[ploidy] = alleles_[static_cast<std::size_t>(*index)];
            }
            ++ploidy;
            if (j == gt.size()) break;
            i = j + 1;
        }
        // Haploid "1" and triploid "0/1/1" have ploidy 1 and 3, so they stay missing without being
        // an error. The table is indexed by allele codes, not by the indexes written in the file.
        if (!missing && ploidy == 2) symbol = kSymbolOfPair[called[0]][called[1]];
        return std::nullopt;
    }

    std::string sampleText(std::size_t sample) const {
        return "sample " + quoted(context_.samples[sample]) + " (number " + std::to_string(sample + 1) + ")";
    }

    std::optional<InputError> sampleCountError(std::size_t columns) const {
        return fail(std::to_string(columns) + (columns == 1 ? " sample column" : " sample columns") +
                    ", but the header names " + std::to_string(context_.samples.size()) +
                    (context_.samples.size() == 1 ? " sample" : " samples"));
    }

    std::string sampleColumnsWanted() const {
        if (context_.samples.empty()) return "";
        return ", then FORMAT and " + std::to_string(context_.samples.size()) + " sample columns";
    }

    // "line 12 (chr1:3050)"; the locus only once it has been read.
    std::string where() const {
        std::string text;
        const bool known = located_;
        if (context_.lineNumber > 0) {
            text += "line " + std::to_string(context_.lineNumber);
            if (known) text += " (" + locusText(record_.chrom, record_.pos) + ")";
        } else {
            text += known ? "record " + locusText(record_.chrom, record_.pos) : std::string("a record");
        }
        return text;
    }

    std::optional<InputError> fail(const std::string& what) const { return variantError(where() + ": " + what); }

    const VcfLineContext& context_;
    VariantRecord& record_;
    const char* begin_;
    const char* end_;
    // One code per allele index, REF at 0, filled by readAlleles. Its size is the allele count
    // that GT indexes are checked against.
    std::vector<std::uint8_t> alleles_;
    bool hasFormat_ = false;         // a tab follows INFO
    bool hasSampleColumns_ = false;  // a tab follows FORMAT
    const char* samplesBegin_ = nullptr;
    int gtIndex_ = -1;
    bool located_ = false;
    bool tooManyAlleles_ = false;
};

}  // namespace

// After an error the record may be half filled, with a new locus but incomplete symbols, so it is
// to be used only when nothing is returned.
std::optional<InputError> parseVcfLine(std::string_view line, const VcfLineContext& context, VariantRecord& record) {
    return LineScanner(line, context, record).run();
}

// Takes the text between the first two tabs, or up to the end when there is no second one, and
// checks no other column.
std::optional<std::int64_t> vcfLinePos(std::string_view line) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::size_t next = line.find('\t', tab + 1);
    return parseNumber(line.substr(tab + 1, next == std::string_view::npos ? line.npos : next - tab - 1));
}

}  // namespace nuvex
