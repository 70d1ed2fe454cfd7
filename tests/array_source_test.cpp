// The genotype array as a source: the same counts, labels and sites as the
// array written as VCF and read by the VCF reader, whatever the element
// type and the layout of the array in memory; and its faults told by site
// and sample.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "input/array/array_source.h"
#include "input/population_map.h"
#include "vcf_fixtures.h"

namespace nuvex {
namespace {

using testing::PrintTo;

// A site as a test writes it: REF, ALT and one call a sample ("0/1", "./.",
// "2/."), space-separated.
struct SiteCalls {
    std::string ref;
    std::string alt;
    std::string calls;
};

// Every kind of site the readers tell apart, for six samples (three in
// each of two populations).
const std::vector<SiteCalls> kKinds = {
    {"A", "C", "0/0 0/1 1/1 ./. 0/. 1/0"},           // biallelic, a half call missing
    {"A", "C,G,T", "0/1 2/3 3/3 1/2 0/3 ./."},       // four alleles
    {"C", "G", "./. ./. ./. ./. ./. ./."},           // no call at all
    {"AT", "A,ATT", "0/1 1/2 2/2 0/0 ./. 2/0"},      // read by allele index
    {"A", "<NON_REF>", "0/1 1/1 0/0 0/0 0/1 ./."},   // an allele that stands for none
    {"G", ".", "0/0 0/0 ./. 0/0 0/0 0/0"},           // REF alone
    {"A", "C,G,T,*,AT", "0/5 1/2 0/0 ./. 3/4 5/5"},  // six alleles: skipped
    {"g", "a,*", "0/1 2/2 1/1 0/2 ./. 1/0"},         // lower case and the gap
};

const std::vector<std::string> kSamples = {"s1", "s2", "s3", "s4", "s5", "s6"};
const std::vector<std::string> kLabels = {"P", "P", "Q", "Q", "P", "Q"};

// The sites of kKinds in turn, `repeats` times: past one chunk of sites.
std::vector<SiteCalls> repeated(std::size_t repeats) {
    std::vector<SiteCalls> sites;
    for (std::size_t r = 0; r < repeats; ++r) sites.insert(sites.end(), kKinds.begin(), kKinds.end());
    return sites;
}

std::vector<std::string> callsOf(const SiteCalls& site) {
    std::vector<std::string> calls;
    std::istringstream in(site.calls);
    for (std::string call; in >> call;) calls.push_back(call);
    return calls;
}

std::string vcfOf(const std::vector<SiteCalls>& sites) {
    std::vector<std::string> records;
    for (std::size_t s = 0; s < sites.size(); ++s) {
        std::string record = "1 " + std::to_string(100 + 2 * s) + " . " + sites[s].ref + " " + sites[s].alt + " . . . GT";
        for (const std::string& call : callsOf(sites[s])) record += " " + call;
        records.push_back(record);
    }
    return testing::vcfText(kSamples, records);
}

// The calls as allele indices, site by site, sample by sample, copy by copy.
std::vector<std::int64_t> indicesOf(const std::vector<SiteCalls>& sites) {
    std::vector<std::int64_t> indices;
    for (const SiteCalls& site : sites) {
        for (const std::string& call : callsOf(site)) {
            const std::size_t slash = call.find('/');
            for (const std::string& allele : {call.substr(0, slash), call.substr(slash + 1)}) {
                indices.push_back(allele == "." ? -1 : std::stoll(allele));
            }
        }
    }
    return indices;
}

ArraySites tableOf(const std::vector<SiteCalls>& sites) {
    ArraySites table;
    for (std::size_t s = 0; s < sites.size(); ++s) {
        table.chrom.push_back("1");
        table.pos.push_back(static_cast<std::int64_t>(100 + 2 * s));
        table.ref.push_back(sites[s].ref);
        table.alt.push_back(sites[s].alt);
    }
    return table;
}

// How the array lies in memory.
enum class Layout {
    kInOrder,         // sites x samples x 2, as numpy makes it
    kSamplesFirst,    // a transposed view of samples x sites x 2
    kCopiesReversed,  // a view with its copies in reverse ([..., ::-1])
};

// An array of `T` holding `indices` in `layout`, and the view of it.
struct Array {
    std::vector<std::byte> bytes;
    GenotypeArrayView view;
};

template <typename T>
Array arrayOf(const std::vector<std::int64_t>& indices, std::size_t nSamples, AlleleIndexType type, Layout layout) {
    const std::size_t nSites = indices.size() / (2 * nSamples);
    Array a;
    a.bytes.resize(indices.size() * sizeof(T));
    const auto size = static_cast<std::ptrdiff_t>(sizeof(T));
    std::array<std::ptrdiff_t, 3> strides = {static_cast<std::ptrdiff_t>(2 * nSamples) * size, 2 * size, size};
    std::ptrdiff_t start = 0;
    if (layout == Layout::kSamplesFirst) strides = {2 * size, static_cast<std::ptrdiff_t>(2 * nSites) * size, size};
    if (layout == Layout::kCopiesReversed) {
        strides[2] = -size;
        start = size;
    }
    for (std::size_t s = 0; s < nSites; ++s) {
        for (std::size_t k = 0; k < nSamples; ++k) {
            for (std::size_t c = 0; c < 2; ++c) {
                const T value = static_cast<T>(indices[(s * nSamples + k) * 2 + c]);
                const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(s) * strides[0] +
                                          static_cast<std::ptrdiff_t>(k) * strides[1] +
                                          static_cast<std::ptrdiff_t>(c) * strides[2];
                std::memcpy(a.bytes.data() + at, &value, sizeof value);
            }
        }
    }
    a.view = {a.bytes.data() + start, type, nSites, nSamples, strides};
    return a;
}

Array arrayOfType(AlleleIndexType type, const std::vector<std::int64_t>& indices, Layout layout) {
    const std::size_t n = kSamples.size();
    switch (type) {
        case AlleleIndexType::kInt8: return arrayOf<std::int8_t>(indices, n, type, layout);
        case AlleleIndexType::kInt16: return arrayOf<std::int16_t>(indices, n, type, layout);
        case AlleleIndexType::kInt32: return arrayOf<std::int32_t>(indices, n, type, layout);
        case AlleleIndexType::kInt64: return arrayOf<std::int64_t>(indices, n, type, layout);
        case AlleleIndexType::kUInt8: return arrayOf<std::uint8_t>(indices, n, type, layout);
        case AlleleIndexType::kUInt16: return arrayOf<std::uint16_t>(indices, n, type, layout);
        case AlleleIndexType::kUInt32: return arrayOf<std::uint32_t>(indices, n, type, layout);
        case AlleleIndexType::kUInt64: return arrayOf<std::uint64_t>(indices, n, type, layout);
    }
    return {};
}

// Everything a source gives the analysis, read block by block.
struct Read {
    std::vector<std::string> populations;  // label and size
    std::vector<std::int64_t> labels;
    std::vector<std::string> variants;               // chrom pos id ref alt byIndex
    std::vector<std::vector<std::uint32_t>> counts;  // per site: every population's 16 slots but slot 0
    std::optional<std::string> error;
    std::vector<std::string> notes;
};

Read readSource(GenotypeSource& source) {
    Read read;
    if (std::optional<InputError> error = source.open()) {
        read.error = error->message;
        return read;
    }
    for (const PopulationInfo& p : source.populations())
        read.populations.push_back(p.label + " " + std::to_string(p.individuals));
    std::optional<InputError> error;
    while (std::unique_ptr<SourceChunk> chunk = source.fetch(error)) {
        SiteBlock block;
        if (std::optional<InputError> failed = source.decode(*chunk, block)) {
            read.error = failed->message;
            return read;
        }
        for (std::size_t s = 0; s < block.count; ++s) {
            read.labels.push_back(block.labels[s]);
            if (!block.variants.empty()) {
                const VariantSite& v = block.variants[s];
                read.variants.push_back(v.chrom + " " + std::to_string(v.pos) + " " + v.id + " " + v.ref + " " + v.alt + " " +
                                        (v.byIndex ? "by index" : "by base"));
            }
            std::vector<std::uint32_t> counts;
            for (const PopulationTally& p : block.tally->populations) {
                const GenotypeCounts c = p.siteCounts(block.firstInTally + s);
                counts.insert(counts.end(), c.begin() + 1, c.end());
            }
            read.counts.push_back(std::move(counts));
        }
    }
    if (error) read.error = error->message;
    read.notes = source.notes();
    return read;
}

Read readVcf(const std::string& text, const testing::TempDir& dir) {
    testing::writeFile(dir.file("in.vcf"), text);
    std::string mapText;
    for (std::size_t k = 0; k < kSamples.size(); ++k) mapText += kSamples[k] + " " + kLabels[k] + "\n";
    std::istringstream mapIn(mapText);
    const PopulationMapResult map = readPopulationMap(mapIn);
    const InputSource opened = openInputSource(dir.file("in.vcf"), nullptr, &map.map, FormatOptions{}, 0);
    EXPECT_TRUE(opened.source) << (opened.error ? opened.error->message : "not opened");
    if (!opened.source) return {};
    return readSource(*opened.source);
}

void expectSame(const Read& array, const Read& vcf) {
    ASSERT_FALSE(vcf.error) << *vcf.error;
    ASSERT_FALSE(array.error) << *array.error;
    EXPECT_EQ(array.populations, vcf.populations);
    EXPECT_EQ(array.labels, vcf.labels);
    EXPECT_EQ(array.variants, vcf.variants);
    ASSERT_EQ(array.counts.size(), vcf.counts.size());
    for (std::size_t s = 0; s < array.counts.size(); ++s) EXPECT_EQ(array.counts[s], vcf.counts[s]) << "site " << s + 1;
}

struct LayoutCase {
    const char* name;
    AlleleIndexType type;
    Layout layout;
};

class ArrayLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Every kind of site, past one chunk, in each type and layout: the VCF's
// counts, labels and sites. The sites of six alleles are left out by both.
TEST_P(ArrayLayouts, SitesAreThoseOfTheArrayWrittenAsVcf) {
    const testing::TempDir dir;
    const std::vector<SiteCalls> sites = repeated(1200);
    const Read vcf = readVcf(vcfOf(sites), dir);
    const Array a = arrayOfType(GetParam().type, indicesOf(sites), GetParam().layout);
    const GenotypeArrayInput input{a.view, kLabels, tableOf(sites)};
    ArraySource source(input);
    const Read array = readSource(source);
    expectSame(array, vcf);
    EXPECT_EQ(array.counts.size(), 1200 * (kKinds.size() - 1));
    // The notes in the array's words, of the same numbers as the VCF's.
    ASSERT_EQ(array.notes.size(), 2u);
    ASSERT_EQ(vcf.notes.size(), 2u);
    EXPECT_EQ(array.notes[0], "1200 sites skipped: more than 5 alleles (REF and ALT, <NON_REF> and <*> aside)");
    EXPECT_EQ(vcf.notes[0].substr(0, 5), "1200 ");
    EXPECT_EQ(array.notes[1], vcf.notes[1].substr(0, vcf.notes[1].find(' ')) +
                                  " calls missing (an allele index -1, or an allele that stands for none)");
}

// Unsigned types hold no -1: they are read where no call is missing.
INSTANTIATE_TEST_SUITE_P(TypesAndLayouts, ArrayLayouts,
                         ::testing::Values(LayoutCase{"int8", AlleleIndexType::kInt8, Layout::kInOrder},
                                           LayoutCase{"int16_samples_first", AlleleIndexType::kInt16, Layout::kSamplesFirst},
                                           LayoutCase{"int32_copies_reversed", AlleleIndexType::kInt32,
                                                      Layout::kCopiesReversed},
                                           LayoutCase{"int64_samples_first", AlleleIndexType::kInt64, Layout::kSamplesFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a table of sites: numbered sites, the alleles the bases in turn,
// as the VCF of REF A and ALT C,G,T counts them; no variant described.
TEST(ArraySource, SitesWithoutTableAreNumberedBases) {
    const testing::TempDir dir;
    std::vector<SiteCalls> sites;
    for (const char* calls :
         {"0/0 0/1 1/1 ./. 0/. 1/0", "0/1 2/3 3/3 1/2 0/3 ./.", "./. ./. ./. ./. ./. ./.", "3/3 3/3 3/3 3/3 3/3 3/3"}) {
        sites.push_back({"A", "C,G,T", calls});
    }
    Read vcf = readVcf(vcfOf(sites), dir);
    const Array signedArray = arrayOfType(AlleleIndexType::kInt8, indicesOf(sites), Layout::kInOrder);
    const GenotypeArrayInput input{signedArray.view, kLabels, std::nullopt};
    ArraySource source(input);
    const Read array = readSource(source);
    vcf.variants.clear();
    vcf.labels = {1, 2, 3, 4};
    expectSame(array, vcf);
    EXPECT_FALSE(source.describesVariants());
    // -1 written to uint8 is 255, an index past every allele.
    const Array a = arrayOfType(AlleleIndexType::kUInt8, indicesOf(sites), Layout::kInOrder);
    const GenotypeArrayInput unsignedInput{a.view, kLabels, std::nullopt};
    ArraySource unsignedSource(unsignedInput);
    EXPECT_EQ(readSource(unsignedSource).error,
              "site 1, sample 4 (at [0, 3]): allele index 255, but sites without a table of sites have at most 4 alleles "
              "(0 to 3)");
}

struct FaultCase {
    const char* name;
    std::vector<SiteCalls> sites;
    bool table;
    AlleleIndexType type;
    std::string message;
};

class ArrayFaults : public ::testing::TestWithParam<FaultCase> {};

// The first site in order whose description or call cannot be read, named
// with its sample, past the first chunk too.
TEST_P(ArrayFaults, NameTheSiteAndSample) {
    const FaultCase& c = GetParam();
    const Array a = arrayOfType(c.type, indicesOf(c.sites), Layout::kInOrder);
    const GenotypeArrayInput input{a.view, kLabels, c.table ? std::optional(tableOf(c.sites)) : std::nullopt};
    ArraySource source(input);
    EXPECT_EQ(readSource(source).error, c.message);
}

std::vector<SiteCalls> withSite(std::vector<SiteCalls> sites, std::size_t at, SiteCalls site) {
    sites.insert(sites.begin() + static_cast<std::ptrdiff_t>(at), site);
    return sites;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayFaults,
    ::testing::Values(
        FaultCase{"past_alt", withSite(repeated(1300), 9000, {"A", "C", "0/0 0/1 1/2 0/0 0/0 2/2"}), true,
                  AlleleIndexType::kInt8,
                  "site 9001 (1:18100), sample 3 (at [9000, 2]): allele index 2, but its REF and ALT give 2 alleles (0 to 1)"},
        FaultCase{"ref_alone",
                  {{"A", ".", "0/0 0/1 0/0 0/0 0/0 0/0"}},
                  true,
                  AlleleIndexType::kInt16,
                  "site 1 (1:100), sample 2 (at [0, 1]): allele index 1, but the site has only its REF allele (0)"},
        FaultCase{"negative",
                  {{"A", "C", "0/0 0/-2 0/0 0/0 0/0 0/0"}},
                  false,
                  AlleleIndexType::kInt64,
                  "site 1, sample 2 (at [0, 1]): allele index -2: indices are 0 or more, -1 for missing"},
        FaultCase{"no_table",
                  {{"A", "C", "0/0 0/0 0/0 0/0 0/0 4/0"}},
                  false,
                  AlleleIndexType::kUInt16,
                  "site 1, sample 6 (at [0, 5]): allele index 4, but sites without a table of sites have at most 4 alleles "
                  "(0 to 3)"},
        FaultCase{"repeated_base",
                  {{"A", "C", "0/0 0/0 0/0 0/0 0/0 0/0"}, {"A", "C,a", "0/0 0/0 0/0 0/0 0/0 0/0"}},
                  true,
                  AlleleIndexType::kInt8,
                  "site 2 (1:102): ALT 'a' repeats an allele of the site"},
        FaultCase{"repeated_indel",
                  {{"AT", "A,at", "0/0 0/0 0/0 0/0 0/0 0/0"}},
                  true,
                  AlleleIndexType::kInt8,
                  "site 1 (1:100): ALT 'at' repeats an allele of the site"},
        FaultCase{"empty_ref",
                  {{"", "C", "0/0 0/0 0/0 0/0 0/0 0/0"}},
                  true,
                  AlleleIndexType::kInt8,
                  "site 1 of the table of sites: REF is empty"},
        FaultCase{"tab_in_alt",
                  {{"A", "C\tG", "0/0 0/0 0/0 0/0 0/0 0/0"}},
                  true,
                  AlleleIndexType::kInt8,
                  "site 1 of the table of sites: ALT 'C?G' holds a tab or a line end"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProblemCase {
    const char* name;
    std::vector<std::string> labels;
    std::optional<ArraySites> sites;
    std::string problem;
};

class ArrayProblems : public ::testing::TestWithParam<ProblemCase> {};

// The shapes and labels that cannot go together, before any site is read.
TEST_P(ArrayProblems, AreToldBeforeAnySite) {
    const ProblemCase& c = GetParam();
    const std::vector<SiteCalls> sites = {{"A", "C", "0/0 0/1 1/1 ./. 0/. 1/0"}};
    const Array a = arrayOfType(AlleleIndexType::kInt8, indicesOf(sites), Layout::kInOrder);
    const GenotypeArrayInput input{a.view, c.labels, c.sites};
    EXPECT_EQ(arrayInputProblem(input), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayProblems,
    ::testing::Values(
        ProblemCase{"fine", kLabels, tableOf({{"A", "C", ""}}), ""},
        ProblemCase{"labels_short", {"P", "P"}, std::nullopt, "populations has 2 labels for 6 samples"},
        ProblemCase{"labels_long", {"P", "P", "P", "P", "P", "P", "P"}, std::nullopt, "populations has 7 labels for 6 samples"},
        ProblemCase{"label_space",
                    {"P", "P", "Q", "Q r", "P", "Q"},
                    std::nullopt,
                    "population label 'Q r' of sample 4 is empty or holds white space"},
        ProblemCase{"label_empty",
                    {"P", "", "Q", "Q", "P", "Q"},
                    std::nullopt,
                    "population label '' of sample 2 is empty or holds white space"},
        ProblemCase{"rows", kLabels, ArraySites{{"1", "1"}, {5, 6}, {"A", "A"}, {"C", "C"}}, "sites has 2 rows for 1 sites"},
        ProblemCase{"chrom_empty", kLabels, ArraySites{{""}, {5}, {"A"}, {"C"}},
                    "site 1 of the table of sites: CHROM is empty"},
        ProblemCase{"pos_negative", kLabels, ArraySites{{"1"}, {-5}, {"A"}, {"C"}},
                    "site 1 of the table of sites: POS -5 is negative"},
        ProblemCase{"alt_empty", kLabels, ArraySites{{"1"}, {5}, {"A"}, {""}},
                    "site 1 of the table of sites: ALT is empty (. is a site without ALT)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nuvex
