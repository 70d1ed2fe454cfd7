/*
 * Checks how population map text is parsed and how its samples are matched to the columns of an
 * input. Text is parsed through mapFrom into a result with an error and a map, and the tests look
 * at the error before they use the map. The same map then goes by pointer to assignPopulations or
 * placeSamples, which give each input sample an index into a list of populations, or -1 when the
 * map does not name it. Many messages are compared whole, so rewording one breaks cases here.
 */
#include "input/population_map.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

// Parses from memory, so the line numbers in messages count from the first line of `text`. The
// stream ends with this call while the result is used long after it.
PopulationMapResult mapFrom(const std::string& text) {
    std::istringstream in(text);
    return readPopulationMap(in);
}

// `samples` and `populationOfSample` run in parallel and must have the same length, since the test
// indexes both by the sample's position. Each number is an index into `populations`.
struct MapCase {
    const char* name;
    const char* text;
    std::vector<std::string> samples;      // expected, in file order
    std::vector<int> populationOfSample;   // expected, per sample
    std::vector<std::string> populations;  // expected, in order of first appearance
};

class PopulationMapReads : public ::testing::TestWithParam<MapCase> {};

TEST_P(PopulationMapReads, EntriesAndPopulations) {
    const MapCase& c = GetParam();
    const PopulationMapResult result = mapFrom(c.text);
    // The message is streamed only when the assertion fails, that is when an error is set, so an
    // empty error is not dereferenced.
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.map.populations, c.populations);
    // Stops the test on a different count, since the loop below indexes the entries by the
    // expected size.
    ASSERT_EQ(result.map.entries.size(), c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        EXPECT_EQ(result.map.entries[i].sample, c.samples[i]);
        EXPECT_EQ(result.map.entries[i].population, c.populationOfSample[i]) << c.samples[i];
    }
}

// Populations are numbered as they first appear: in FirstAppearanceOrder Z, Y and X become 0, 1
// and 2, so samples a to e get 0, 1, 0, 2, 1. '#s9 X' is a comment though no space follows the
// '#', and empty text is a valid map without entries. The case names become test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopulationMapReads,
    ::testing::Values(
        MapCase{"TabSeparated", "s1\tCEU\ns2\tASN\n", {"s1", "s2"}, {0, 1}, {"CEU", "ASN"}},
        MapCase{"SpacesAndCrlf", "  s1   CEU \r\ns2 \t ASN\r\n", {"s1", "s2"}, {0, 1}, {"CEU", "ASN"}},
        MapCase{"CommentsAndBlankLines", "# sample pop\n\ns1 B\n   \n#s9 X\ns2 A\n", {"s1", "s2"}, {0, 1}, {"B", "A"}},
        MapCase{
            "FirstAppearanceOrder", "a Z\nb Y\nc Z\nd X\ne Y\n", {"a", "b", "c", "d", "e"}, {0, 1, 0, 2, 1}, {"Z", "Y", "X"}},
        MapCase{"NoFinalNewline", "a P\nb Q", {"a", "b"}, {0, 1}, {"P", "Q"}}, MapCase{"Empty", "", {}, {}, {}}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

struct BadMapCase {
    const char* name;
    const char* text;
    const char* where;  // expected start of the message
    const char* what;   // expected part of the message
};

class PopulationMapRejects : public ::testing::TestWithParam<BadMapCase> {};

TEST_P(PopulationMapRejects, NamesFileAndLine) {
    const BadMapCase& c = GetParam();
    const PopulationMapResult result = mapFrom(c.text);
    ASSERT_TRUE(result.error);
    // With start position 0, rfind can match only at the very beginning, so this tests a prefix; a
    // line number further into the message would not pass.
    EXPECT_EQ(result.error->message.rfind(c.where, 0), 0u) << result.error->message;
    EXPECT_NE(result.error->message.find(c.what), std::string::npos) << result.error->message;
}

INSTANTIATE_TEST_SUITE_P(Cases, PopulationMapRejects,
                         ::testing::Values(BadMapCase{"DuplicateSample", "a P\nb P\n\na Q\n",
                                                      "line 4:", "'a' is listed again (first on line 1)"},
                                           BadMapCase{"OneField", "a P\n# x\nb\n", "line 3:", "1 field"},
                                           BadMapCase{"ThreeFields", "a P extra\n", "line 1:", "3 fields"},
                                           BadMapCase{"HostileNameIsQuotedPrintable", "x P\n\x1b[2Jx P\n\x1b[2Jx Q\n",
                                                      "line 3:", "'?[2Jx' is listed again"}),
                         [](const ::testing::TestParamInfo<BadMapCase>& info) { return std::string(info.param.name); });

TEST(PopulationAssignment, WithoutMapEverySampleIsInAll) {
    const PopulationAssignmentResult result = assignPopulations({"x", "y", "z"}, nullptr);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.assignment.populationOf, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(result.assignment.labels, (std::vector<std::string>{"all"}));
    EXPECT_EQ(result.assignment.leftOut, 0u);
}

// The assignment follows the input's columns, while the labels keep the map's order. B comes first
// in the map and is 0, A is 1, so s1 gets 1, s3 and s4 get 0, and the unmapped s2 and s5 get -1
// and make up the 2 left out.
TEST(PopulationAssignment, FollowsInputColumnsAndCountsLeftOut) {
    const PopulationMapResult map = mapFrom("s3 B\ns1 A\ns4 B\n");
    ASSERT_FALSE(map.error);
    const PopulationAssignmentResult result = assignPopulations({"s1", "s2", "s3", "s4", "s5"}, &map.map);
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.assignment.populationOf, (std::vector<int>{1, -1, 0, 0, -1}));
    EXPECT_EQ(result.assignment.labels, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(result.assignment.leftOut, 2u);
}

// The two directions differ: s2, in the input but not in the map, is no error, while s9, in the
// map but not in the input, is one.
TEST(PopulationAssignment, MapSampleMissingFromInputNamesItsLine) {
    const PopulationMapResult map = mapFrom("s1 A\n# c\ns9 B\n");
    ASSERT_FALSE(map.error);
    const PopulationAssignmentResult result = assignPopulations({"s1", "s2"}, &map.map);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message,
              "1 sample is not in the input, the first 's9' on line 3 "
              "(--popmap-subset accepts a map of more samples than the input)");
}

// A map's first line naming no sample, alone in its population, is most
// likely a header, told as one; a first line that is a typo among samples
// of its own population is not.
struct HeaderCase {
    const char* name;
    const char* map;
    bool subset;
    const char* expected;  // the error, or with a subset map the note; "" for neither
};

class MapHeaderLine : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MapHeaderLine, ToldAsAHeader) {
    const HeaderCase& c = GetParam();
    PopulationMapResult map = mapFrom(c.map);
    ASSERT_FALSE(map.error);
    // The flag is not part of the map's text, so it is set between parsing and placing.
    map.map.subset = c.subset;
    SamplePlacement placement;
    const std::optional<InputError> error = placeSamples({"s1", "s2", "s3"}, &map.map, placement);
    std::vector<std::string> notes;
    placement.noteLeftOut("samples", notes);
    // An error takes precedence over notes. Of several notes the last is taken: in
    // HeaderInASubsetMap the input's s3 is left out too, and the note on the map's own samples
    // comes after that one.
    const std::string said = error ? error->message : notes.empty() ? std::string() : notes.back();
    EXPECT_EQ(said, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapHeaderLine,
    ::testing::Values(
        HeaderCase{"Header", "sample population\ns1 A\ns2 B\ns3 A\n", false,
                   "line 1 ('sample' 'population') names no sample of the input and looks like a header line, "
                   "which a population map does not have: delete it or start it with '#'"},
        HeaderCase{"HeaderAfterComments", "# made by hand\n\nIID\tPOP\ns1\tA\n", false,
                   "line 3 ('IID' 'POP') names no sample of the input and looks like a header line, which a "
                   "population map does not have: delete it or start it with '#'"},
        HeaderCase{"HeaderAndAnotherMissing", "sample population\ns1 A\ns9 B\n", false,
                   "line 1 ('sample' 'population') names no sample of the input and looks like a header line, "
                   "which a population map does not have: delete it or start it with '#'; and 1 sample is not in the "
                   "input either, the first 's9' on line 3 (--popmap-subset accepts a map of more samples than the input)"},
        HeaderCase{"FirstLineATypoInItsPopulation", "s0 A\ns1 A\ns2 B\n", false,
                   "1 sample is not in the input, the first 's0' on line 1 (--popmap-subset accepts a map of "
                   "more samples than the input)"},
        HeaderCase{"OneLineOnly", "s0 A\n", false,
                   "1 sample is not in the input, the first 's0' on line 1 (--popmap-subset accepts a map of "
                   "more samples than the input)"},
        HeaderCase{"HeaderInASubsetMap", "sample population\ns1 A\ns2 A\n", true,
                   "1 sample of the population map not in the input (the first 'sample', on line 1, looks like a header "
                   "line, which a population map does not have: delete it or start it with '#')"},
        HeaderCase{"NoHeader", "s1 A\ns2 A\ns3 B\n", false, ""}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Both 'dup' columns are unmapped, so they merely count as 2 left out. A repeated s1 cannot be
// matched to its map entry; the message gives the map's line and the input positions counted from
// 1, so columns 0 and 2 are numbers 1 and 3.
TEST(PopulationAssignment, InputNameTwiceIsAmbiguousOnlyWhenMapped) {
    const PopulationMapResult map = mapFrom("s1 A\ns2 A\n");
    ASSERT_FALSE(map.error);
    const PopulationAssignmentResult unmappedTwice = assignPopulations({"s1", "dup", "s2", "dup"}, &map.map);
    ASSERT_FALSE(unmappedTwice.error);
    EXPECT_EQ(unmappedTwice.assignment.leftOut, 2u);
    const PopulationAssignmentResult mappedTwice = assignPopulations({"s1", "s2", "s1"}, &map.map);
    ASSERT_TRUE(mappedTwice.error);
    EXPECT_NE(mappedTwice.error->message.find("line 1: sample 's1' is the name of two input samples (numbers 1 and 3)"),
              std::string::npos)
        << mappedTwice.error->message;
}

// A source's placement: the map's, with the sizes of its populations and a
// note of those left out; or a label each (a .fam's family IDs).
TEST(SamplePlacement, ByTheMapOrByALabelEach) {
    const PopulationMapResult map = mapFrom("s3 B\ns1 A\ns4 B\n");
    ASSERT_FALSE(map.error);
    SamplePlacement byMap;
    // The return value is the error, if there is one; the placement itself comes back through the
    // last argument.
    ASSERT_FALSE(placeSamples({"s1", "s2", "s3", "s4", "s5"}, &map.map, byMap));
    EXPECT_EQ(byMap.populationOf, (std::vector<int>{1, -1, 0, 0, -1}));
    ASSERT_EQ(byMap.populations.size(), 2u);
    EXPECT_EQ(byMap.populations[0].label, "B");
    EXPECT_EQ(byMap.populations[0].individuals, 2u);
    EXPECT_EQ(byMap.populations[1].label, "A");
    EXPECT_EQ(byMap.populations[1].individuals, 1u);
    std::vector<std::string> notes;
    byMap.noteLeftOut("samples", notes);
    EXPECT_EQ(notes, (std::vector<std::string>{"2 samples not in the population map left out"}));

    SamplePlacement missing;
    const std::optional<InputError> error = placeSamples({"s1", "s3"}, &map.map, missing);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->format, "population map");
    EXPECT_EQ(error->message,
              "1 sample is not in the input, the first 's4' on line 3 "
              "(--popmap-subset accepts a map of more samples than the input)");
    // The error is attributed to the map file rather than to the input whose samples were being
    // placed.
    EXPECT_EQ(error->about.kind, FileRole::Kind::kMap);

    // A subset map: its samples the input lacks are noted, and a population
    // left with none is gone, the others keeping the map's order.
    PopulationMapResult subset = mapFrom("s3 B\ns1 A\ns4 B\ns7 C\ns8 C\ns9 D\n");
    ASSERT_FALSE(subset.error);
    subset.map.subset = true;
    SamplePlacement partial;
    ASSERT_FALSE(placeSamples({"s9", "s1", "s5"}, &subset.map, partial));
    // The map's order is B, A, C, D. B and C have no sample in this input and are dropped, so the
    // indices close up to A = 0 and D = 1; s9 is in D, s1 in A and s5 is unmapped.
    EXPECT_EQ(partial.populationOf, (std::vector<int>{1, 0, -1}));
    ASSERT_EQ(partial.populations.size(), 2u);
    EXPECT_EQ(partial.populations[0].label, "A");
    EXPECT_EQ(partial.populations[1].label, "D");
    std::vector<std::string> subsetNotes;
    partial.noteLeftOut("samples", subsetNotes);
    // The four map samples absent from the input are s3, s4, s7 and s8, the first taken in the
    // map's order.
    EXPECT_EQ(subsetNotes, (std::vector<std::string>{"1 samples not in the population map left out",
                                                     "4 samples of the population map not in the input (the first 's3')"}));

    // Labels are numbered by first appearance, F2, F1, F3, not sorted. Every sample brings its own
    // label, so nothing is left out.
    const SamplePlacement byLabel = placeByLabel({"F2", "F1", "F2", "F3", "F1", "F2"});
    EXPECT_EQ(byLabel.populationOf, (std::vector<int>{0, 1, 0, 2, 1, 0}));
    ASSERT_EQ(byLabel.populations.size(), 3u);
    EXPECT_EQ(byLabel.populations[0].label, "F2");
    EXPECT_EQ(byLabel.populations[0].individuals, 3u);
    EXPECT_EQ(byLabel.populations[2].label, "F3");
    EXPECT_EQ(byLabel.populations[2].individuals, 1u);
    EXPECT_EQ(byLabel.leftOut, 0u);
}

}  // namespace
}  // namespace nuvex
