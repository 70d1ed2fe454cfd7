#include "input/array/array_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/genotype_code.h"
#include "input/vcf/allele_code.h"

namespace nuvex {

namespace {

// A stretch of consecutive sites of the array: nothing is copied at fetch,
// the sites are read where they lie when the block is decoded.
struct ArrayChunk : SourceChunk {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The array's elements are read through memcpy: a strided view may place
// them at any byte.
template <typename T>
T elementAt(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
bool isNegative(T index) {
    if constexpr (std::is_signed_v<T>) {
        return index < 0;
    } else {
        (void)index;
        return false;
    }
}

// The class of one allele index (allele_code.h's): 0 missing, the allele's
// code (0 for one that stands for no allele, which makes the call
// missing), or kPastAlt for an index no allele of the site has.
template <typename T>
std::uint8_t classOf(T index, const std::vector<std::uint8_t>& codes) {
    if (isNegative(index)) return index == T(-1) ? 0 : kPastAlt;
    const auto u = static_cast<std::make_unsigned_t<T>>(index);
    return u < codes.size() ? codes[static_cast<std::size_t>(u)] : kPastAlt;
}

// Calls f with a value of the array's element type, for code written once
// for every type.
template <typename F>
decltype(auto) byElementType(AlleleIndexType type, const F& f) {
    switch (type) {
        case AlleleIndexType::kInt16: return f(std::int16_t{});
        case AlleleIndexType::kInt32: return f(std::int32_t{});
        case AlleleIndexType::kInt64: return f(std::int64_t{});
        case AlleleIndexType::kUInt8: return f(std::uint8_t{});
        case AlleleIndexType::kUInt16: return f(std::uint16_t{});
        case AlleleIndexType::kUInt32: return f(std::uint32_t{});
        case AlleleIndexType::kUInt64: return f(std::uint64_t{});
        case AlleleIndexType::kInt8: break;
    }
    return f(std::int8_t{});
}

// The genotype symbol of each sample at one site (0 missing), or the first
// sample whose call names an allele the site lacks. No branch a call: a
// call past the alleles is looked for once the site is done.
template <typename T>
std::optional<std::size_t> siteSymbols(const GenotypeArrayView& g, std::size_t site, const std::vector<std::uint8_t>& codes,
                                       std::uint8_t* symbols) {
    const std::byte* p = g.data + static_cast<std::ptrdiff_t>(site) * g.strides[0];
    const std::ptrdiff_t sample = g.strides[1];
    const std::ptrdiff_t copy = g.strides[2];
    bool bad = false;
    if constexpr (sizeof(T) == 1) {
        // One-byte indices, the type measured: each byte's class from a
        // table of the site's 256.
        std::array<std::uint8_t, 256> classes;
        classes.fill(kPastAlt);
        for (std::size_t i = 0; i < codes.size() && i <= std::numeric_limits<T>::max(); ++i) classes[i] = codes[i];
        if constexpr (std::is_signed_v<T>) classes[0xff] = 0;  // -1, missing
        for (std::size_t k = 0; k < g.samples; ++k, p += sample) {
            const std::uint8_t symbol =
                kSymbolOfClasses[classes[std::to_integer<std::uint8_t>(p[0])]][classes[std::to_integer<std::uint8_t>(p[copy])]];
            bad = bad || symbol == kIndexError;
            symbols[k] = symbol;
        }
    } else {
        for (std::size_t k = 0; k < g.samples; ++k, p += sample) {
            const std::uint8_t symbol = kSymbolOfClasses[classOf(elementAt<T>(p), codes)][classOf(elementAt<T>(p + copy), codes)];
            bad = bad || symbol == kIndexError;
            symbols[k] = symbol;
        }
    }
    if (!bad) return std::nullopt;
    return static_cast<std::size_t>(std::find(symbols, symbols + g.samples, kIndexError) - symbols);
}

const std::byte* callAt(const GenotypeArrayView& g, std::size_t site, std::size_t sample) {
    return g.data + static_cast<std::ptrdiff_t>(site) * g.strides[0] + static_cast<std::ptrdiff_t>(sample) * g.strides[1];
}

std::string siteText(const GenotypeArrayInput& input, std::size_t site) {
    std::string text = "site " + std::to_string(site + 1);
    if (input.sites) text += " (" + locusText(input.sites->chrom[site], input.sites->pos[site]) + ")";
    return text;
}

// The array is among the caller's arguments, not a file read: its faults
// are told in their own words, as an argument's are.
InputError arrayError(std::string message) {
    InputError error = malformed(std::move(message), "genotype array");
    error.usage = true;
    return error;
}

// Why the site's call at `sample` cannot be read: its first allele index
// that no allele of the site has.
std::string pastAllelesText(const GenotypeArrayInput& input, std::size_t site, std::size_t sample,
                            const std::vector<std::uint8_t>& codes) {
    const GenotypeArrayView& g = input.genotypes;
    const std::byte* call = callAt(g, site, sample);
    const auto [index, negative] = byElementType(g.type, [&](auto type) {
        using T = decltype(type);
        const T first = elementAt<T>(call);
        const T bad = classOf(first, codes) == kPastAlt ? first : elementAt<T>(call + g.strides[2]);
        return std::make_pair(std::to_string(bad), isNegative(bad));
    });
    const std::string text = siteText(input, site) + ", sample " + std::to_string(sample + 1) + " (at [" +
                             std::to_string(site) + ", " + std::to_string(sample) + "]): allele index " + index;
    if (negative) return text + ": indices are 0 or more, -1 for missing";
    if (!input.sites) {
        return text + ", but sites without a table of sites have at most " + std::to_string(kUnlabelledSiteAlleles) +
               " alleles (0 to " + std::to_string(kUnlabelledSiteAlleles - 1) + ")";
    }
    const std::size_t alleles = codes.size();
    if (alleles == 1) return text + ", but the site has only its REF allele (0)";
    return text + ", but its REF and ALT give " + std::to_string(alleles) + " alleles (0 to " + std::to_string(alleles - 1) +
           ")";
}

// A field of the table of sites must be one field of a table's row.
bool breaksRow(std::string_view text) { return text.find_first_of("\t\n\r") != std::string_view::npos; }

std::optional<std::string> siteProblem(const ArraySites& sites, std::size_t s) {
    const auto field = [&](const char* name, const std::string& text) -> std::optional<std::string> {
        if (text.empty()) {
            return std::string(name) + " is empty" + (std::string_view(name) == "ALT" ? " (. is a site without ALT)" : "");
        }
        if (breaksRow(text)) return std::string(name) + " " + quoted(text) + " holds a tab or a line end";
        return std::nullopt;
    };
    std::optional<std::string> problem = field("CHROM", sites.chrom[s]);
    if (!problem && sites.pos[s] < 0) problem = "POS " + std::to_string(sites.pos[s]) + " is negative";
    if (!problem) problem = field("REF", sites.ref[s]);
    if (!problem) problem = field("ALT", sites.alt[s]);
    return problem;
}

}  // namespace

std::string arrayInputProblem(const GenotypeArrayInput& input) {
    const std::size_t nSites = input.genotypes.sites;
    const std::size_t nSamples = input.genotypes.samples;
    if (input.populations.size() != nSamples) {
        return "populations has " + std::to_string(input.populations.size()) + " labels for " + std::to_string(nSamples) +
               " samples";
    }
    for (std::size_t k = 0; k < nSamples; ++k) {
        const std::string& label = input.populations[k];
        if (label.empty() || label.find_first_of(" \t\n\r\f\v") != std::string::npos) {
            return "population label " + quoted(label) + " of sample " + std::to_string(k + 1) +
                   " is empty or holds white space";
        }
    }
    if (!input.sites) return {};
    const ArraySites& sites = *input.sites;
    for (const std::size_t rows : {sites.chrom.size(), sites.pos.size(), sites.ref.size(), sites.alt.size()}) {
        if (rows != nSites) return "sites has " + std::to_string(rows) + " rows for " + std::to_string(nSites) + " sites";
    }
    for (std::size_t s = 0; s < nSites; ++s) {
        if (std::optional<std::string> problem = siteProblem(sites, s)) {
            return "site " + std::to_string(s + 1) + " of the table of sites: " + *problem;
        }
    }
    return {};
}

const InputFormat kGenotypeArrayFormat = {
    .name = "genotype array",
    .namedBy = nullptr,
    .recognises = nullptr,
    .whyNot = nullptr,
    .filesBeside = nullptr,
    .open = nullptr,
    .readsRegions = false,
    .ownPopulations = "the array's samples are placed by their population labels",
    .readsSeveral = false,
};

std::optional<InputError> ArraySource::open() {
    if (std::string problem = arrayInputProblem(input_); !problem.empty()) return arrayError(std::move(problem));
    placement_ = placeByLabel(input_.populations);
    runs_ = populationRuns(placement_.populationOf, placement_.populations.size());
    perChunk_ = recordsPerChunk(input_.genotypes.samples, placement_.populations.size());
    setInputSize(input_.genotypes.sites);
    return std::nullopt;
}

std::string ArraySource::title() const {
    return "Genotype array of " + std::to_string(input_.genotypes.sites) + " sites and " +
           std::to_string(input_.genotypes.samples) + " samples\n";
}

std::unique_ptr<SourceChunk> ArraySource::fetch(std::optional<InputError>&) {
    // The progress line's bytes are the array's sites.
    readTo(next_);
    if (next_ >= input_.genotypes.sites) return nullptr;
    auto chunk = std::make_unique<ArrayChunk>();
    chunk->first = next_;
    chunk->count = std::min(perChunk_, input_.genotypes.sites - next_);
    next_ += chunk->count;
    return chunk;
}

std::optional<InputError> ArraySource::decode(SourceChunk& chunk, SiteBlock& block) const {
    const auto& stretch = static_cast<const ArrayChunk&>(chunk);
    const std::size_t nSamples = input_.genotypes.samples;
    const std::size_t stride = placement_.populations.size() + 1;
    std::vector<VariantSite> sites;
    sites.reserve(stretch.count);
    std::vector<GenotypeCounts> counts(stretch.count * stride);
    std::vector<std::uint8_t> symbols(nSamples);
    // Without a table of sites the indices are the bases in turn.
    std::vector<std::uint8_t> codes = {1, 2, 3, 4};
    std::uint64_t skipped = 0, missing = 0;
    for (std::size_t s = stretch.first; s < stretch.first + stretch.count; ++s) {
        VariantSite site;
        if (input_.sites) {
            // The alleles read as the VCF reader reads a record's.
            const ArraySites& table = *input_.sites;
            RecordAlleles alleles(codes);
            std::string_view repeated;
            forEachAllele(table.ref[s], table.alt[s], [&](std::string_view allele) {
                if (!alleles.add(allele) && repeated.empty()) repeated = allele;
            });
            alleles.finish();
            if (alleles.byIndex() && !alleles.tooMany() && repeated.empty()) {
                repeated = repeatedLongAllele(table.ref[s], table.alt[s]);
            }
            if (!repeated.empty()) {
                return arrayError(siteText(input_, s) + ": ALT " + quoted(repeated) + " repeats an allele of the site");
            }
            if (alleles.tooMany()) {
                ++skipped;
                continue;
            }
            site = {table.chrom[s], table.pos[s], ".", table.ref[s], table.alt[s], alleles.byIndex()};
        } else {
            site.pos = static_cast<std::int64_t>(s + 1);
        }
        const std::optional<std::size_t> bad = byElementType(input_.genotypes.type, [&](auto type) {
            return siteSymbols<decltype(type)>(input_.genotypes, s, codes, symbols.data());
        });
        if (bad) return arrayError(pastAllelesText(input_, s, *bad, codes));
        GenotypeCounts* const siteCounts = counts.data() + sites.size() * stride;
        tallyRecordSymbols(symbols.data(), runs_, siteCounts);
        for (std::size_t p = 0; p < stride; ++p) missing += siteCounts[p][0];
        sites.push_back(std::move(site));
    }
    skipped_ += skipped;
    missing_ += missing;
    storeVariantCounts(std::move(sites), counts, stride, placement_.populations, block);
    // Sites without a table are labelled by their number alone (the
    // labels, taken from the positions given them above).
    if (!input_.sites) block.variants.clear();
    return std::nullopt;
}

std::vector<std::string> ArraySource::notes() const {
    std::vector<std::string> notes;
    if (skipped_ != 0) {
        notes.push_back(std::to_string(skipped_) + (skipped_ == 1 ? " site" : " sites") + " skipped: more than " +
                        std::to_string(kMaxAnalysedAlleles) + " alleles (REF and ALT, <NON_REF> and <*> aside)");
    }
    if (missing_ != 0) {
        notes.push_back(std::to_string(missing_) + (missing_ == 1 ? " call" : " calls") +
                        " missing (an allele index -1, or an allele that stands for none)");
    }
    return notes;
}

}  // namespace nuvex
