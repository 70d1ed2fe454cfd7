#include "input/vcf/bcf_record.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <htslib/vcf.h>

#include "input/input_error.h"
#include "input/vcf/allele_code.h"

namespace nuvex {

namespace {

// Bytes of one value of a BCF type; 0 for a type no file may hold.
std::size_t typeSize(int type) {
    switch (type) {
        case BCF_BT_NULL: return 0;
        case BCF_BT_INT8: return 1;
        case BCF_BT_INT16: return 2;
        case BCF_BT_INT32: return 4;
        case BCF_BT_FLOAT: return 4;
        case BCF_BT_CHAR: return 1;
        default: return 0;
    }
}

bool isIntegerType(int type) { return type == BCF_BT_INT8 || type == BCF_BT_INT16 || type == BCF_BT_INT32; }

const char* typeName(int type) {
    switch (type) {
        case BCF_BT_NULL: return "no type";
        case BCF_BT_FLOAT: return "float";
        case BCF_BT_CHAR: return "character";
        default: return "an unknown type";
    }
}

// Reads typed values in a block, every step checked against its end.
class TypedCursor {
public:
    explicit TypedCursor(std::string_view bytes)
        : at_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(at_ + bytes.size()) {}

    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
    const std::uint8_t* here() const { return at_; }

    bool skip(std::size_t n) {
        if (n > left()) return false;
        at_ += n;
        return true;
    }

    template <typename T>
    bool fixed(T& value) {
        if (sizeof(T) > left()) return false;
        std::memcpy(&value, at_, sizeof(T));  // little-endian on every supported host
        at_ += sizeof(T);
        return true;
    }

    // A type byte: the type in its low bits, the count in its high ones, a
    // count of 15 or more following as a typed integer.
    bool descriptor(int& type, std::size_t& count) {
        std::uint8_t byte = 0;
        if (!fixed(byte)) return false;
        type = byte & 0x0f;
        count = byte >> 4;
        if (count != 15) return true;
        std::int64_t longer = 0;
        if (!integer(longer) || longer < 0) return false;
        count = static_cast<std::size_t>(longer);
        return true;
    }

    // One typed integer (a dictionary key, a long count).
    bool integer(std::int64_t& value) {
        int type = 0;
        std::uint8_t byte = 0;
        if (!fixed(byte)) return false;
        type = byte & 0x0f;
        if ((byte >> 4) != 1) return false;
        switch (type) {
            case BCF_BT_INT8: {
                std::int8_t v;
                if (!fixed(v)) return false;
                value = v;
                return true;
            }
            case BCF_BT_INT16: {
                std::int16_t v;
                if (!fixed(v)) return false;
                value = v;
                return true;
            }
            case BCF_BT_INT32: {
                std::int32_t v;
                if (!fixed(v)) return false;
                value = v;
                return true;
            }
            default: return false;
        }
    }

    // A typed string as VCF text shows it: to its first NUL, "." when empty.
    bool string(std::string& out) {
        int type = 0;
        std::size_t count = 0;
        if (!descriptor(type, count)) return false;
        if (count == 0) {
            out.assign(1, '.');
            return true;
        }
        if (type != BCF_BT_CHAR || count > left()) return false;
        const char* text = reinterpret_cast<const char*>(at_);
        const std::size_t length = std::find(text, text + count, '\0') - text;
        out.assign(text, length);
        std::replace(out.begin(), out.end(), static_cast<char>(bcf_str_missing), '.');
        at_ += count;
        return true;
    }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

template <typename T>
struct GtEncoding;
template <>
struct GtEncoding<std::int8_t> {
    static constexpr std::int8_t kMissing = bcf_int8_missing;
    static constexpr std::int8_t kVectorEnd = bcf_int8_vector_end;
};
template <>
struct GtEncoding<std::int16_t> {
    static constexpr std::int16_t kMissing = bcf_int16_missing;
    static constexpr std::int16_t kVectorEnd = bcf_int16_vector_end;
};
template <>
struct GtEncoding<std::int32_t> {
    static constexpr std::int32_t kMissing = bcf_int32_missing;
    static constexpr std::int32_t kVectorEnd = bcf_int32_vector_end;
};

// The GT values of the samples, `perSample` of them each: (allele + 1) << 1
// | phased per allele.
struct GtValues {
    const std::uint8_t* bytes;
    std::size_t perSample;
};

// Reads GT values of any width; returns the first sample whose call names
// an allele past the record's, or -1.
template <typename T>
long decodeGenotypes(const GtValues& gt, std::size_t nSamples, const std::vector<std::uint8_t>& alleles, std::uint8_t* symbols,
                     std::int64_t& badIndex) {
    const std::size_t stride = gt.perSample * sizeof(T);
    for (std::size_t i = 0; i < nSamples; ++i) {
        const std::uint8_t* bytes = gt.bytes + i * stride;
        std::array<std::uint8_t, 2> called{};
        std::size_t ploidy = 0;
        bool missing = false;
        for (std::size_t j = 0; j < gt.perSample; ++j) {
            T value;
            std::memcpy(&value, bytes + j * sizeof(T), sizeof(T));
            if (value == GtEncoding<T>::kVectorEnd) break;
            ++ploidy;
            if (value == GtEncoding<T>::kMissing || (value >> 1) == 0) {
                missing = true;
                continue;
            }
            const std::int64_t allele = (static_cast<std::int64_t>(value) >> 1) - 1;
            if (allele < 0 || static_cast<std::size_t>(allele) >= alleles.size()) {
                badIndex = allele;
                return static_cast<long>(i);
            }
            if (j < 2) called[j] = alleles[static_cast<std::size_t>(allele)];
        }
        symbols[i] = (!missing && ploidy == 2) ? kSymbolOfPair[called[0]][called[1]] : 0;
    }
    return -1;
}

// The usual GT of BCF, two int8 values a sample: each value's class from a
// table, the pair's symbol from another; other calls the general way.
// Returns the first sample whose call names an allele past the record's, or
// -1; `missing` counts the missing calls.
long decodeDiploidInt8(const std::uint8_t* p, std::size_t nSamples, const std::vector<std::uint8_t>& alleles, std::uint8_t* out,
                       std::int64_t& badIndex, std::size_t& missing) {
    // Values 0 and 1 are a missing allele, 2 ... 2n + 1 the record's n
    // alleles (phased or not), higher ones alleles past them; the negative
    // ones are the missing value, the end of a shorter call, or corrupt.
    std::array<std::uint8_t, 256> classOf;
    const std::size_t known = std::min<std::size_t>(alleles.size(), 63);
    std::memset(classOf.data(), kPastAlt, 128);
    std::memset(classOf.data() + 128, kOtherByte, 128);
    classOf[0] = classOf[1] = 0;
    for (std::size_t a = 0; a < known; ++a) classOf[2 * a + 2] = classOf[2 * a + 3] = alleles[a];
    classOf[static_cast<std::uint8_t>(bcf_int8_missing)] = 0;
    std::size_t i = 0;
    missing = 0;
    while (i < nSamples) {
        // The run of ordinary calls: a tight loop, nothing else to keep in registers.
        std::size_t k = i;
        for (; k < nSamples; ++k) {
            const std::uint8_t symbol = kSymbolOfClasses[classOf[p[2 * k]]][classOf[p[2 * k + 1]]];
            if (symbol >= kIndexError) break;
            out[k] = symbol;
            missing += symbol == 0;
        }
        if (k == nSamples) break;
        if (decodeGenotypes<std::int8_t>(GtValues{p + 2 * k, 2}, 1, alleles, out + k, badIndex) >= 0) {
            return static_cast<long>(k);
        }
        missing += out[k] == 0;
        i = k + 1;
    }
    return -1;
}

// Whether any of the bytes is `limit` (1 ... 128) or more, the negative
// values counting as large: eight bytes at a time, a byte's high bit set
// when it or its sum with 128 - limit reaches 128.
bool anyByteAtLeast(const std::uint8_t* p, std::size_t n, std::uint8_t limit) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t add = kOnes * (128u - limit);
    std::uint64_t high = 0;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + k, 8);
        high |= ((word & (kOnes * 0x7f)) + add) | word;
    }
    if ((high & (kOnes * 0x80)) != 0) return true;
    for (; k < n; ++k) {
        if (p[k] >= limit) return true;
    }
    return false;
}

// The usual GT counted straight into the populations' counts: each call's
// two values, allele + 1 in their high bits, make the number of an ordered
// pair, counted per run of one population; the pairs' symbols come after,
// once per population. False, nothing counted, when a value is anything but
// a called or missing allele of the record (the end of a shorter call, the
// missing value, an allele past the record's), or the record has more than
// seven alleles: such records are read the general way.
bool countDiploidInt8(const std::uint8_t* p, std::size_t nSamples, const std::vector<std::uint8_t>& alleles,
                      const CallCounting& counting, std::size_t& missing) {
    constexpr std::size_t kPairs = 64;
    if (alleles.size() > 7) return false;
    const auto limit = static_cast<std::uint8_t>(2 * (alleles.size() + 1));
    if (anyByteAtLeast(p, 2 * nSamples, limit)) return false;
    // The symbol of each pair: 0 when either allele is missing.
    std::array<std::uint8_t, kPairs> symbolOf{};
    for (std::size_t a = 1; a <= alleles.size(); ++a) {
        for (std::size_t b = 1; b <= alleles.size(); ++b) symbolOf[a * 8 + b] = kSymbolOfPair[alleles[a - 1]][alleles[b - 1]];
    }
    const auto add = [&](GenotypeCounts& counts, std::size_t pair, std::uint32_t n) {
        counts[symbolOf[pair]] += n;
        if (symbolOf[pair] == 0) missing += n;
    };
    missing = 0;
    if (alleles.size() == 2) {
        // Two alleles, the usual site: each call's two bytes, the phase
        // bits cleared, are one of three called pairs or a missing one,
        // counted by compares the compiler makes vector code.
        for (const PopulationRun& run : counting.runs) {
            std::uint32_t refs = 0, alts = 0, hets = 0;
            for (std::size_t i = run.begin; i < run.end; ++i) {
                std::uint16_t call;
                std::memcpy(&call, p + 2 * i, 2);
                call &= 0xfefe;
                refs += call == 0x0202;
                alts += call == 0x0404;
                hets += (call == 0x0204) | (call == 0x0402);
            }
            GenotypeCounts& counts = counting.counts[run.population];
            const auto calls = static_cast<std::uint32_t>(run.end - run.begin);
            add(counts, 0, calls - refs - alts - hets);
            add(counts, 1 * 8 + 1, refs);
            add(counts, 2 * 8 + 2, alts);
            add(counts, 1 * 8 + 2, hets);
        }
        return true;
    }
    // Four tallies in turn, so that a run of equal calls does not wait on one counter.
    std::array<std::array<std::uint32_t, kPairs>, 4> lanes;
    const auto pairOf = [p](std::size_t i) { return (p[2 * i] >> 1) * 8u + (p[2 * i + 1] >> 1); };
    const std::size_t pairs = std::size_t{limit} * 4;  // the pairs the record's alleles can make
    for (const PopulationRun& run : counting.runs) {
        for (auto& lane : lanes) std::fill(lane.begin(), lane.begin() + pairs, 0);
        std::size_t i = run.begin;
        for (; i + 4 <= run.end; i += 4) {
            ++lanes[0][pairOf(i)];
            ++lanes[1][pairOf(i + 1)];
            ++lanes[2][pairOf(i + 2)];
            ++lanes[3][pairOf(i + 3)];
        }
        for (; i < run.end; ++i) ++lanes[0][pairOf(i)];
        GenotypeCounts& counts = counting.counts[run.population];
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            add(counts, pair, lanes[0][pair] + lanes[1][pair] + lanes[2][pair] + lanes[3][pair]);
        }
    }
    return true;
}

// "record 12", or "record" where the number is not known (reading regions).
std::string recordText(const BcfRecordContext& context) {
    std::string text = "record";
    if (context.recordNumber > 0) text += ' ' + std::to_string(context.recordNumber);
    return text;
}

// The record and its place: "record 12 (1:5)", or "record 1:5".
std::string whereText(const BcfRecordContext& context, const VariantRecord& record) {
    const std::string locus = locusText(record.chrom, record.pos);
    return context.recordNumber > 0 ? recordText(context) + " (" + locus + ")" : recordText(context) + " " + locus;
}

InputError corruptRecord(const BcfRecordContext& context, const VariantRecord& record) {
    return variantError(whereText(context, record) + ": the record cannot be unpacked (corrupt BCF data)");
}

// The counts of a record's fixed fields that say how to read the rest.
struct FixedFields {
    std::size_t nAlleles = 0;
    std::size_t nSamples = 0;  // the record's own count
    std::size_t nFormats = 0;
};

// The 24 fixed bytes: CHROM and POS into `record`, the counts into `fixed`.
std::optional<InputError> readFixedFields(TypedCursor& shared, const BcfRecordBytes& bytes, const BcfRecordContext& context,
                                          VariantRecord& record, FixedFields& fixed) {
    std::int32_t rid = 0, pos = 0, rlen = 0;
    float qual = 0;
    std::uint32_t alleleInfo = 0, formatSample = 0;
    if (!shared.fixed(rid) || !shared.fixed(pos) || !shared.fixed(rlen) || !shared.fixed(qual) || !shared.fixed(alleleInfo) ||
        !shared.fixed(formatSample)) {
        return variantError(recordText(context) + ": the record is shorter than its fixed fields (corrupt BCF data)");
    }
    if (rid < 0 || static_cast<std::size_t>(rid) >= context.contigs.size()) {
        return variantError(recordText(context) + ": CHROM is not a contig of the header");
    }
    record.chrom = context.contigs[static_cast<std::size_t>(rid)];
    record.pos = static_cast<std::int64_t>(pos) + 1;
    fixed.nAlleles = alleleInfo >> 16;
    fixed.nSamples = formatSample & 0xffffff;
    // A record without individual data has no FORMAT fields, whatever its
    // count says (older tools wrote such records).
    fixed.nFormats = bytes.indiv.empty() || fixed.nSamples == 0 ? 0 : formatSample >> 24;
    return std::nullopt;
}

// ID, then REF and ALT into `record`, each allele's code into `alleles`.
std::optional<InputError> readAlleles(TypedCursor& shared, std::size_t nAlleles, const BcfRecordContext& context,
                                      VariantRecord& record, RecordAlleles& recordAlleles) {
    if (!shared.string(record.id) || nAlleles < 1) return corruptRecord(context, record);
    std::string allele;
    record.alt.clear();
    for (std::size_t a = 0; a < nAlleles; ++a) {
        if (!shared.string(allele)) return corruptRecord(context, record);
        // One allele, as VCF text could not hold it: read back from REF and
        // ALT (a counts file, the tables) it would be several.
        if (allele.find(',') != std::string::npos) {
            return variantError(whereText(context, record) + ": the allele " + quoted(allele) + " holds a comma");
        }
        if (!recordAlleles.add(allele)) return variantError(whereText(context, record) + ": " + repeatedAlleleText(allele));
        if (a == 0) {
            record.ref = allele;
        } else {
            if (a > 1) record.alt.push_back(',');
            record.alt += allele;
        }
    }
    if (nAlleles == 1) record.alt.assign(1, '.');
    recordAlleles.finish();
    record.byIndex = recordAlleles.byIndex();
    if (record.byIndex && !recordAlleles.tooMany()) {
        if (const std::string_view repeated = repeatedLongAllele(record.ref, record.alt); !repeated.empty()) {
            return variantError(whereText(context, record) + ": " + repeatedAlleleText(repeated));
        }
    }
    return std::nullopt;
}

// The FILTER vector: whether its only filter is PASS (or it has none).
std::optional<InputError> readFilters(TypedCursor& shared, const BcfRecordContext& context, const VariantRecord& record,
                                      bool& passes) {
    int filterType = 0;
    std::size_t nFilters = 0;
    if (!shared.descriptor(filterType, nFilters) || (nFilters > 0 && !isIntegerType(filterType)) ||
        nFilters > shared.left() / std::max<std::size_t>(typeSize(filterType), 1)) {
        return corruptRecord(context, record);
    }
    passes = true;
    for (std::size_t f = 0; f < nFilters; ++f) {
        std::int64_t id = 0;
        if (filterType == BCF_BT_INT8) {
            std::int8_t v = 0;
            shared.fixed(v);
            id = v;
        } else if (filterType == BCF_BT_INT16) {
            std::int16_t v = 0;
            shared.fixed(v);
            id = v;
        } else {
            std::int32_t v = 0;
            shared.fixed(v);
            id = v;
        }
        passes = passes && id == context.passId;
    }
    return std::nullopt;
}

// Where the GT field lies in the individual block.
struct GtField {
    int type = BCF_BT_NULL;
    std::size_t perSample = 0;
    const std::uint8_t* bytes = nullptr;  // null: the record has no GT
};

// The FORMAT fields in turn, each stepped over by its type and length but GT.
std::optional<InputError> findGt(std::string_view indivBytes, std::size_t nFormats, const BcfRecordContext& context,
                                 const VariantRecord& record, GtField& gt) {
    const std::size_t nSamples = context.samples.size();
    TypedCursor indiv(indivBytes);
    for (std::size_t k = 0; k < nFormats; ++k) {
        std::int64_t key = 0;
        int type = 0;
        std::size_t count = 0;
        if (!indiv.integer(key) || !indiv.descriptor(type, count)) return corruptRecord(context, record);
        const std::size_t size = typeSize(type);
        if (size == 0 && count != 0) return corruptRecord(context, record);
        const bool isGt = context.gtId >= 0 && key == context.gtId;
        // The field's bytes: its values for every sample of the header.
        const std::size_t perSampleBytes = count * size;
        if ((perSampleBytes != 0 && (count > indiv.left() || nSamples > indiv.left() / perSampleBytes))) {
            if (isGt) {
                const std::string need = count > indiv.left() ? "more" : std::to_string(perSampleBytes * nSamples);
                return variantError(whereText(context, record) + ": the GT field holds " + std::to_string(indiv.left()) +
                                    " bytes, where the header's " + std::to_string(nSamples) + " samples need " + need);
            }
            return corruptRecord(context, record);
        }
        if (isGt) {
            if (gt.bytes != nullptr) return variantError(whereText(context, record) + ": FORMAT holds GT twice");
            gt = {type, count, indiv.here()};
        }
        indiv.skip(perSampleBytes * nSamples);
    }
    return std::nullopt;
}

// The GT values as one symbol per sample into record.symbols, or counted
// straight into the context's counting where they are of the common kind.
std::optional<InputError> readCalls(const GtField& gt, const std::vector<std::uint8_t>& alleles,
                                    const BcfRecordContext& context, VariantRecord& record) {
    const std::size_t nSamples = context.samples.size();
    if (gt.type == BCF_BT_INT8 && gt.perSample == 2 && context.counting != nullptr &&
        countDiploidInt8(gt.bytes, nSamples, alleles, *context.counting, record.missingCalls)) {
        record.counted = true;
        return std::nullopt;
    }
    record.symbols.assign(nSamples, 0);
    if (gt.bytes == nullptr || gt.perSample == 0) {
        record.missingCalls = nSamples;
        return std::nullopt;
    }
    if (!isIntegerType(gt.type)) {
        return variantError(whereText(context, record) + ": the GT field is of " + std::string(typeName(gt.type)) +
                            " type, where genotypes are integers");
    }
    std::int64_t badIndex = 0;
    long badSample = -1;
    const GtValues values{gt.bytes, gt.perSample};
    if (gt.type == BCF_BT_INT8 && gt.perSample == 2) {
        std::size_t missing = 0;
        badSample = decodeDiploidInt8(gt.bytes, nSamples, alleles, record.symbols.data(), badIndex, missing);
        record.missingCalls = missing;
    } else if (gt.type == BCF_BT_INT8) {
        badSample = decodeGenotypes<std::int8_t>(values, nSamples, alleles, record.symbols.data(), badIndex);
    } else if (gt.type == BCF_BT_INT16) {
        badSample = decodeGenotypes<std::int16_t>(values, nSamples, alleles, record.symbols.data(), badIndex);
    } else {
        badSample = decodeGenotypes<std::int32_t>(values, nSamples, alleles, record.symbols.data(), badIndex);
    }
    if (badSample >= 0) {
        const auto sample = static_cast<std::size_t>(badSample);
        return variantError(whereText(context, record) + ": the GT of sample " + quoted(context.samples[sample]) + " (number " +
                            std::to_string(sample + 1) + ") names allele " + std::to_string(badIndex) +
                            ", but the record has " + recordAllelesText(alleles.size()));
    }
    if (gt.type != BCF_BT_INT8 || gt.perSample != 2) {
        record.missingCalls = static_cast<std::size_t>(std::count(record.symbols.begin(), record.symbols.end(), 0));
    }
    return std::nullopt;
}

}  // namespace

std::optional<InputError> parseBcfRecord(const BcfRecordBytes& bytes, const BcfRecordContext& context, VariantRecord& record) {
    record.symbols.clear();
    record.counted = false;
    record.missingCalls = 0;
    record.skipped = false;
    record.skipReason = SkipReason::kNone;
    record.byIndex = false;
    TypedCursor shared(bytes.shared);
    FixedFields fixed;
    if (std::optional<InputError> error = readFixedFields(shared, bytes, context, record, fixed)) return error;
    std::vector<std::uint8_t> alleles;
    RecordAlleles recordAlleles(alleles);
    if (std::optional<InputError> error = readAlleles(shared, fixed.nAlleles, context, record, recordAlleles)) return error;
    bool passes = true;
    if (std::optional<InputError> error = readFilters(shared, context, record, passes)) return error;
    if (recordAlleles.tooMany()) {
        record.skipped = true;
        record.skipReason = SkipReason::kTooManyAlleles;
    } else if (context.passOnly && !passes) {
        record.skipped = true;
        record.skipReason = SkipReason::kFiltered;
    }
    const std::size_t nSamples = context.samples.size();
    if (fixed.nSamples != nSamples) {
        return variantError(whereText(context, record) + ": " + std::to_string(fixed.nSamples) +
                            " samples, but the header names " + std::to_string(nSamples));
    }
    if (record.skipped || nSamples == 0) return std::nullopt;
    GtField gt;
    if (std::optional<InputError> error = findGt(bytes.indiv, fixed.nFormats, context, record, gt)) return error;
    return readCalls(gt, alleles, context, record);
}

}  // namespace nuvex
